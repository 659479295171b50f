// The module frame: the owning reference, the process-wide record, and the
// statement machinery every line of the suite runs through.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <initializer_list>

namespace vendrik {

// Every interpreter call the module makes hands its result through one of
// these two, so a test build can fail the k-th call as if it ran out of memory.
#ifdef VENDRIK_FAULT_INJECTION
void fault_reset();
bool fault_due();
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

// Process-wide record. Plain pointers on purpose: no destructor may run
// after the interpreter has gone.
struct Process {
  std::int64_t interpreter_id = -1;
  PyObject* module = nullptr;    // the recorded module while a run is on
  PyObject* builtins = nullptr;  // builtins module of the latest run
  PyObject* print = nullptr;     // bound once per run, before the suite
  PyObject* open = nullptr;
};
extern constinit Process process;

// One running body of statements (the suite, or one call of check).
// After the first failing operation the run is poisoned: every later
// operation does nothing and returns empty, and the line stays at the
// statement that failed, which is where its traceback entry goes.
class Run {
 public:
  Run(PyObject* globals, const char* function) noexcept : globals_(globals), function_(function) {}

  void at(int line) noexcept {
    if (!failed_) line_ = line;
  }
  bool failed() const noexcept { return failed_; }
  int line() const noexcept { return line_; }

  // Takes an interpreter result; empty poisons the run.
  Ref take(PyObject* result) noexcept;
  bool take_status(int status) noexcept;
  Ref fail() noexcept {
    failed_ = true;
    return {};
  }
  // Leaves an except block: the pending exception is handed over and the
  // run goes on.
  Ref recover() noexcept;

  // Names: module globals, then the builtins module.
  Ref global(PyObject* name) noexcept;
  void bind(PyObject* name, Arg value) noexcept;
  void unbind(PyObject* name) noexcept;                             // a missing name is fine
  void import(PyObject* name) noexcept;                             // import X
  Ref from_import(PyObject* module_name, PyObject* name) noexcept;  // from X import N

  Ref attr(Arg obj, PyObject* name) noexcept;
  Ref item(Arg obj, Arg key) noexcept;
  template <class... A>
  Ref call(Arg f, A&&... args) noexcept {
    if (!ready(f)) return {};
    PyObject* stack[] = {nullptr, Arg(args).p...};
    for (unsigned i = 1; i < sizeof stack / sizeof stack[0]; ++i) {
      if (stack[i] == nullptr) return fail();
    }
    return take(PyObject_Vectorcall(f.p, stack + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                    nullptr));
  }
  template <class... A>
  Ref method(Arg self, PyObject* name, A&&... args) noexcept {
    if (!ready(self)) return {};
    // the slot in front is the callee's to use (PY_VECTORCALL_ARGUMENTS_OFFSET)
    PyObject* stack[] = {nullptr, self.p, Arg(args).p...};
    for (unsigned i = 2; i < sizeof stack / sizeof stack[0]; ++i) {
      if (stack[i] == nullptr) return fail();
    }
    return take(PyObject_VectorcallMethod(
        name, stack + 1, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  }
  // f(positional, keyword=value)
  Ref call_kw(Arg f, Arg positional, PyObject* keyword, Arg value) noexcept;
  // the builtins bound before the suite started
  template <class... A>
  void print(A&&... args) noexcept {
    call(process.print, static_cast<A&&>(args)...);
  }
  Ref open(Arg path, PyObject* encoding = nullptr) noexcept;
  // closes at once; on a failed run the pending exception is kept
  void close(Arg file) noexcept;
  // open, read all, close; the file is closed on a failed read too
  Ref read_file(Arg path, PyObject* encoding) noexcept;

  Ref compare(Arg a, Arg b, int op) noexcept;
  Ref add_in_place(Arg a, Arg b) noexcept;
  Ref contains(Arg container, Arg item) noexcept;
  // truth with the fast path for True, False and None; false once failed
  bool truth(Arg x) noexcept;
  // isinstance(x, dict), which asks x's __class__ when its type is no dict;
  // false once failed
  bool is_dict(Arg x) noexcept;
  Ref text(Arg x) noexcept;  // an f-string field without spec
  Ref repr(Arg x) noexcept;
  Ref str(Arg x) noexcept;  // the builtin str, exact text as is
  Ref concat(Arg a, Arg b) noexcept;
  Ref head(Arg text, Py_ssize_t n) noexcept;  // text[:n]
  Ref dict(std::initializer_list<PyObject*> keys_and_values) noexcept;
  Ref list(std::initializer_list<PyObject*> items) noexcept;
  static PyObject* boolean(bool b) noexcept { return b ? Py_True : Py_False; }

  // Pushes this run's traceback entry (function, "scripts/vendrik", line)
  // onto the pending exception.
  void add_traceback() const noexcept;

 private:
  bool ready(Arg a) noexcept {
    if (failed_) return false;
    if (a.p == nullptr) {
      failed_ = true;
      return false;
    }
    return true;
  }

  PyObject* globals_;
  const char* function_;
  int line_ = 1;
  bool failed_ = false;
};

// A traceback entry for the pending exception; keeps the exception as it
// is when the entry itself cannot be built.
void add_traceback(PyObject* globals, const char* function, int line) noexcept;

}  // namespace vendrik
