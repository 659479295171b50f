/*
 * Carries out Python operations such as name lookup, import, attribute access and calls through
 * the C API, on behalf of a Run. New references go through take and status codes through
 * take_status, and a failure there sets failed_ while the exception stays pending. Later
 * operations test that flag first and do nothing, so a caller can chain several and check once at
 * the end. recover ends this state by handing over the exception, while unbind and close still do
 * their work after a failure.
 */
#include "frame.hpp"

#include "constants.hpp"

#include <frameobject.h>

namespace vendrik {

constinit Process process = {};

// The exception is set aside while the code and frame are built, since those calls may raise their
// own. It must be pending again before PyTraceBack_Here, which adds the entry to the current
// exception.
void add_traceback(PyObject* globals, const char* function, int line) noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  PyCodeObject* code = PyCode_NewEmpty("scripts/vendrik", function, line);
  PyFrameObject* frame =
      code != nullptr ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
  Py_XDECREF(code);
  PyErr_Clear();  // no memory for the entry: the exception goes on without it
  PyErr_SetRaisedException(exc);
  if (frame != nullptr) {
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
  }
}

void Run::add_traceback() const noexcept { vendrik::add_traceback(globals_, function_, line_); }

// Takes over the caller's reference; null means the call failed and left its exception pending.
Ref Run::take(PyObject* result) noexcept {
  result = made(result);
  if (result == nullptr) failed_ = true;
  return Ref::steal(result);
}

// Answers for the whole run, not just this status: a good status still gives false if something
// failed earlier.
bool Run::take_status(int status) noexcept {
  if (done(status) < 0) failed_ = true;
  return !failed_;
}

// Both halves matter: with failed_ cleared operations run again, and with the exception fetched
// they start with none pending. The caller owns the exception.
Ref Run::recover() noexcept {
  failed_ = false;
  return Ref::steal(PyErr_GetRaisedException());
}

// A module global hides a builtin of the same name. Lookups give 1 for found, 0 for missing and -1
// for an error, so only a real miss becomes a NameError.
Ref Run::global(PyObject* name) noexcept {
  if (failed_) return {};
  PyObject* value = nullptr;
  int found = PyDict_GetItemRef(globals_, name, &value);
  if (found == 0 && process.builtins != nullptr) {
    found = PyObject_GetOptionalAttr(process.builtins, name, &value);
  }
  if (found < 0) return fail();
  if (found == 0) {
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return fail();
  }
  return take(value);
}

void Run::bind(PyObject* name, Arg value) noexcept {
  if (ready(value)) take_status(PyDict_SetItem(globals_, name, value.p));
}

void Run::unbind(PyObject* name) noexcept {
  if (!failed_) {
    take_status(PyDict_Pop(globals_, name, nullptr));
    return;
  }
  // like the end of an except block: gone even when the block failed
  PyObject* pending = PyErr_GetRaisedException();
  if (PyDict_Pop(globals_, name, nullptr) < 0) PyErr_Clear();
  PyErr_SetRaisedException(pending);
}

void Run::import(PyObject* name) noexcept {
  if (failed_) return;
  PyObject* held = PyImport_GetModule(name);
  // A null module without an exception only means it is not loaded yet.
  if (held == nullptr && PyErr_Occurred()) {
    fail();
    return;
  }
  Ref module = held != nullptr
                   ? take(held)
                   : take(PyImport_ImportModuleLevelObject(name, globals_, nullptr, nullptr, 0));
  bind(name, module);
}

Ref Run::from_import(PyObject* module_name, PyObject* name) noexcept {
  if (failed_) return {};
  Ref module;
  PyObject* held = PyImport_GetModule(module_name);
  if (held != nullptr) {
    int has = PyObject_HasAttrWithError(held, name);
    // A loaded module is used directly only if it already has the name; otherwise the full import
    // below runs, whose fromlist lets a package load the name as a submodule.
    if (has > 0)
      module = take(held);
    else
      Py_DECREF(held);
    if (has < 0) return fail();
  } else if (PyErr_Occurred()) {
    return fail();
  }
  if (!module) {
    Ref fromlist = take(PyTuple_Pack(1, name));
    if (failed_) return {};
    module =
        take(PyImport_ImportModuleLevelObject(module_name, globals_, nullptr, fromlist.get(), 0));
    if (failed_) return {};
  }
  PyObject* value = nullptr;
  int found = PyObject_GetOptionalAttr(module.get(), name, &value);
  if (found < 0) return fail();
  if (found > 0) return take(value);
  // a submodule entered in the module table under X.N stands in for it
  Ref full = take(PyUnicode_FromFormat("%U.%U", module_name, name));
  if (failed_) return {};
  PyObject* submodule = PyImport_GetModule(full.get());
  if (submodule != nullptr) return take(submodule);
  // An error raised by the lookup itself is kept rather than replaced by the ImportError.
  if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
  return fail();
}

Ref Run::attr(Arg obj, PyObject* name) noexcept {
  if (!ready(obj)) return {};
  return take(PyObject_GetAttr(obj.p, name));
}

Ref Run::item(Arg obj, Arg key) noexcept {
  if (!ready(obj) || !ready(key)) return {};
  return take(PyObject_GetItem(obj.p, key.p));
}

Ref Run::call_kw(Arg f, Arg positional, PyObject* keyword, Arg value) noexcept {
  if (!ready(f) || !ready(positional) || !ready(value)) return {};
  Ref names = take(PyTuple_Pack(1, keyword));
  if (failed_) return {};
  // Slot 0 is spare room that the offset flag lets the callee overwrite. For f(path, encoding=e)
  // the callee sees {path, e}, a positional count of 1 and the names tuple ("encoding",).
  PyObject* stack[] = {nullptr, positional.p, value.p};
  return take(PyObject_Vectorcall(f.p, stack + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

Ref Run::open(Arg path, PyObject* encoding) noexcept {
  if (encoding == nullptr) return call(process.open, path);
  return call_kw(process.open, path, k.encoding, encoding);
}

// A null file means the open gave nothing, so there is nothing to close.
void Run::close(Arg file) noexcept {
  if (file.p == nullptr) return;
  if (!failed_) {
    method(file, k.close);
    return;
  }
  // the failure that is pending is the one to report
  PyObject* pending = PyErr_GetRaisedException();
  PyObject* closed = PyObject_CallMethodNoArgs(file.p, k.close);
  Py_XDECREF(closed);
  PyErr_Clear();
  PyErr_SetRaisedException(pending);
}

Ref Run::read_file(Arg path, PyObject* encoding) noexcept {
  Ref file = open(path, encoding);
  Ref text = method(file, k.read);
  // Reached even when the read failed, so the file is closed on both paths.
  close(file);
  return text;
}

Ref Run::compare(Arg a, Arg b, int op) noexcept {
  if (!ready(a) || !ready(b)) return {};
  return take(PyObject_RichCompare(a.p, b.p, op));
}

// The result may be the left operand itself, changed in place, or a new object, so the caller has
// to store it back.
Ref Run::add_in_place(Arg a, Arg b) noexcept {
  if (!ready(a) || !ready(b)) return {};
  return take(PyNumber_InPlaceAdd(a.p, b.p));
}

Ref Run::contains(Arg container, Arg item) noexcept {
  if (!ready(container) || !ready(item)) return {};
  int found = done(PySequence_Contains(container.p, item.p));
  if (found < 0) return fail();
  return Ref::borrow(boolean(found != 0));
}

// False can also mean that the test raised, so a caller that must tell the two apart checks the
// failed state.
bool Run::truth(Arg x) noexcept {
  if (!ready(x)) return false;
  if (x.p == Py_True) return true;
  if (x.p == Py_False || x.p == Py_None) return false;
  int t = done(PyObject_IsTrue(x.p));
  if (t < 0) fail();
  return t > 0;
}

// Subclasses of dict count too, and the check can raise.
bool Run::is_dict(Arg x) noexcept {
  if (!ready(x)) return false;
  int t = done(PyObject_IsInstance(x.p, reinterpret_cast<PyObject*>(&PyDict_Type)));
  if (t < 0) fail();
  return t > 0;
}

Ref Run::text(Arg x) noexcept {
  if (!ready(x)) return {};
  if (PyUnicode_CheckExact(x.p)) return Ref::borrow(x.p);
  // For exact ints and floats repr equals formatting with an empty spec. Subclasses, bool
  // included, go through PyObject_Format because they may define their own.
  if (PyLong_CheckExact(x.p) || PyFloat_CheckExact(x.p)) return take(PyObject_Repr(x.p));
  return take(PyObject_Format(x.p, k.empty_text));
}

Ref Run::repr(Arg x) noexcept {
  if (!ready(x)) return {};
  return take(PyObject_Repr(x.p));
}

Ref Run::str(Arg x) noexcept {
  if (!ready(x)) return {};
  if (PyUnicode_CheckExact(x.p)) return Ref::borrow(x.p);
  return take(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyUnicode_Type), x.p));
}

Ref Run::concat(Arg a, Arg b) noexcept {
  if (!ready(a) || !ready(b)) return {};
  return take(PyUnicode_Concat(a.p, b.p));
}

// An n beyond the length gives the whole text; a negative n raises IndexError instead of counting
// from the end as a slice would.
Ref Run::head(Arg text, Py_ssize_t n) noexcept {
  if (!ready(text)) return {};
  return take(PyUnicode_Substring(text.p, 0, n));
}

// Keys and values alternate, so the count must be even: the loop steps by two and stops only on
// meeting the end exactly. A repeated key keeps its last value.
Ref Run::dict(std::initializer_list<PyObject*> keys_and_values) noexcept {
  if (failed_) return {};
  Ref d = take(PyDict_New());
  for (const PyObject* const* p = keys_and_values.begin(); !failed_ && p != keys_and_values.end();
       p += 2) {
    take_status(PyDict_SetItem(d.get(), const_cast<PyObject*>(p[0]), const_cast<PyObject*>(p[1])));
  }
  return failed_ ? Ref() : static_cast<Ref&&>(d);
}

Ref Run::list(std::initializer_list<PyObject*> items) noexcept {
  if (failed_) return {};
  Ref l = take(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (failed_) return {};
  Py_ssize_t i = 0;
  // PyList_SET_ITEM steals a reference, hence the new one for each item; items must not be null.
  for (PyObject* item : items) PyList_SET_ITEM(l.get(), i++, Py_NewRef(item));
  return l;
}

}  // namespace vendrik
