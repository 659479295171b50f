// The owning reference of interpreter objects, and the hooks every
// interpreter call the module makes hands its result through.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace vendrik {

// Every interpreter call the module makes hands its result through one of
// these two, so a test build can fail the k-th call as if it ran out of memory.
// An entry of a traceback is never failed on purpose: its own failure is
// swallowed (the exception goes on without it), so no run could tell it.
#ifdef VENDRIK_FAULT_INJECTION
void fault_reset();
bool fault_due();
struct NoFaults {
  NoFaults();
  ~NoFaults();
};
inline PyObject* made(PyObject* result) {
  if (result != nullptr && fault_due()) {
    Py_DECREF(result);
    PyErr_NoMemory();
    return nullptr;
  }
  return result;
}
inline int done(int status) {
  if (status >= 0 && fault_due()) {
    PyErr_NoMemory();
    return -1;
  }
  return status;
}
#else
inline PyObject* made(PyObject* result) { return result; }
inline int done(int status) { return status; }
struct [[maybe_unused]] NoFaults {};
#endif

// Whether two texts are equal: 1 or 0. The one interpreter call the module
// needs that CPython 3.13 lacks; there, the ordering call says the same of
// two texts.
inline int texts_equal(PyObject* a, PyObject* b) {
#if PY_VERSION_HEX >= 0x030E0000
  return PyUnicode_Equal(a, b);
#else
  return PyUnicode_Compare(a, b) == 0 ? 1 : 0;
#endif
}

// A new tuple of these items: PyTuple_Pack, without binding one more of the
// interpreter's symbols at load.
template <class... Items>
PyObject* tuple_of(Items... items) noexcept {
  PyObject* tuple = PyTuple_New(sizeof...(Items));
  if (tuple == nullptr) return nullptr;
  Py_ssize_t i = 0;
  ((PyTuple_SET_ITEM(tuple, i++, Py_NewRef(static_cast<PyObject*>(items)))), ...);
  return tuple;
}

// Owns one strong reference; empty means "an exception is pending".
class Ref {
 public:
  constexpr Ref() noexcept = default;
  static Ref steal(PyObject* o) noexcept {
    Ref r;
    r.p_ = o;
    return r;
  }
  static Ref borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return steal(o);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    PyObject* old = p_;
    p_ = o.p_;
    o.p_ = nullptr;
    Py_XDECREF(old);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  PyObject* release() noexcept {
    PyObject* o = p_;
    p_ = nullptr;
    return o;
  }

 private:
  PyObject* p_ = nullptr;
};

// A borrowed argument: a constant or the object a Ref holds.
struct Arg {
  PyObject* p;
  Arg(PyObject* o) noexcept : p(o) {}         // NOLINT(google-explicit-constructor)
  Arg(const Ref& r) noexcept : p(r.get()) {}  // NOLINT(google-explicit-constructor)
};

}  // namespace vendrik

// the calls 3.12 lacks, some written with Ref
#include "compat.hpp"
