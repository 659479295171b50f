// The operations of a run, each at its span, and the frames it runs in.
#include "run.hpp"

#include "entries.hpp"
#include "steps.hpp"
#include "texts.hpp"

#include <frameobject.h>

namespace vendrik {

void Run::add_synthetic_traceback() const noexcept {
  vendrik::add_traceback(globals_, function_, kBodyLine);
}

PyObject* Run::frames_of(PyObject* check) noexcept {
  PyObject* frames = process.check_function;
  // that function itself, which a tool sees as the callable of the body's
  // calls and a host may bind to check
  if (check == nullptr || frames == nullptr) return nullptr;
  if (check == frames) return frames;
  if (check != process.check) return nullptr;
  // as it was defined: a host that set its code or defaults has its call
  // made by check's own binding, which follows them
  const bool kept = PyFunction_GET_CODE(check) == check_code.made &&
                    PyFunction_GET_DEFAULTS(check) == k.check_defaults;
  return kept ? frames : nullptr;
}

void Run::ended(PyObject* exc) noexcept {
  if (failed_ && exc != nullptr && exc == failing_.get()) {
    aim_inner(exc, *carrier_->code, here_, globals_);
  }
  failing_ = Ref();
}

#if PY_VERSION_HEX >= 0x030F0000
namespace {
// an object of the interpreter's lazy-import type, known by its name (the
// type itself is not in the interface)
bool is_lazy_import(PyObject* value) noexcept {
  const char* name = Py_TYPE(value)->tp_name;
  for (const char* want = "lazy_import"; *want != '\0'; ++want, ++name) {
    if (*name != *want) return false;
  }
  return *name == '\0';
}
}  // namespace
#endif

Ref Run::global(Where where, PyObject* name) noexcept {
  if (failed_) return {};
  PyObject* value = nullptr;
  int found = PyDict_GetItemRef(globals_, name, &value);
  [[maybe_unused]] const bool global = found > 0;
  if (found == 0 && process.builtins != nullptr) {
    found = PyObject_GetOptionalAttr(process.builtins, name, &value);
  }
  if (found < 0) return fail(where);
  if (found == 0) {
    name_error(name);
    return fail(where);
  }
#if PY_VERSION_HEX >= 0x030F0000
  // a lazy import the frame made: resolved at its first use and bound in
  // its place, as the interpreter's own lookup does
  if (frame_imports_ && global && is_lazy_import(value)) {
    const Ref lazy = Ref::steal(value);
    Ref resolved = Ref::steal(PyObject_CallMethod(lazy.get(), "resolve", nullptr));
    if (resolved && PyDict_SetItem(globals_, name, resolved.get()) < 0) resolved = Ref();
    value = resolved.release();
  }
#endif
  return take(where, value);
}

void Run::bind(Where where, PyObject* name, Arg value) noexcept {
  if (ready(where, value)) take_status(where, PyDict_SetItem(globals_, name, value.p));
}

void Run::unbind(Where where, PyObject* name) noexcept {
  if (!failed_) take_status(where, PyDict_Pop(globals_, name, nullptr));
}

void Run::import(Where where, PyObject* name) noexcept {
  if (failed_ || frame_imports_) return;
  PyObject* held = PyImport_GetModule(name);
  if (held == nullptr && PyErr_Occurred()) {
    fail(where);
    return;
  }
  Ref module =
      held != nullptr
          ? take(where, held)
          : take(where, PyImport_ImportModuleLevelObject(name, globals_, nullptr, nullptr, 0));
  bind(where, name, module);
}

Ref Run::from_import(Where import, Where name_at, PyObject* module_name, PyObject* name) noexcept {
  if (failed_) return {};
  Ref module;
  PyObject* held = PyImport_GetModule(module_name);
  if (held != nullptr) {
    int has = PyObject_HasAttrWithError(held, name);
    if (has > 0)
      module = take(import, held);
    else
      Py_DECREF(held);
    if (has < 0) return fail(import);
    if (failed_) return {};
  } else if (PyErr_Occurred()) {
    return fail(import);
  }
  if (!module) {
    Ref fromlist = take(import, tuple_of(name));
    if (failed_) return {};
    module = take(import, PyImport_ImportModuleLevelObject(module_name, globals_, nullptr,
                                                           fromlist.get(), 0));
    if (failed_) return {};
  }
  PyObject* value = nullptr;
  int found = PyObject_GetOptionalAttr(module.get(), name, &value);
  if (found < 0) return fail(name_at);
  if (found > 0) return take(name_at, value);
  // a submodule entered in the module table under X.N stands in for it
  Ref full = take(name_at, PyUnicode_FromFormat("%U.%U", module_name, name));
  if (failed_) return {};
  PyObject* submodule = PyImport_GetModule(full.get());
  if (submodule != nullptr) return take(name_at, submodule);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
  return fail(name_at);
}

Ref Run::attr(Where where, Arg obj, PyObject* name) noexcept {
  if (!ready(where, obj)) return {};
  return take(where, PyObject_GetAttr(obj.p, name));
}

Ref Run::item(Where where, Arg obj, Arg key) noexcept {
  if (!ready(where, obj) || !ready(where, key)) return {};
  return take(where, PyObject_GetItem(obj.p, key.p));
}

Ref Run::compare(Where where, Arg a, Arg b, int op) noexcept {
  if (!ready(where, a) || !ready(where, b)) return {};
  return take(where, PyObject_RichCompare(a.p, b.p, op));
}

Ref Run::add_in_place(Where where, Arg a, Arg b) noexcept {
  if (!ready(where, a) || !ready(where, b)) return {};
  return take(where, PyNumber_InPlaceAdd(a.p, b.p));
}

Ref Run::contains(Where where, Arg container, Arg item) noexcept {
  if (!ready(where, container) || !ready(where, item)) return {};
  int found = done(PySequence_Contains(container.p, item.p));
  if (found < 0) return fail(where);
  return Ref::borrow(boolean(found != 0));
}

bool Run::truth(Where where, Arg x) noexcept {
  if (!ready(where, x)) return false;
  if (x.p == Py_True) return true;
  if (x.p == Py_False || x.p == Py_None) return false;
  int t = done(PyObject_IsTrue(x.p));
  if (t < 0) fail(where);
  return t > 0;
}

Ref Run::text(Where where, Arg x) noexcept {
  if (!ready(where, x)) return {};
  if (PyUnicode_CheckExact(x.p)) return Ref::borrow(x.p);
  return take(where, PyObject_Format(x.p, k.empty_text));
}

Ref Run::repr(Where where, Arg x) noexcept {
  if (!ready(where, x)) return {};
  return take(where, PyObject_Repr(x.p));
}

Ref Run::concat(Where where, Arg a, Arg b) noexcept {
  if (!ready(where, a) || !ready(where, b)) return {};
  return take(where, PyUnicode_Concat(a.p, b.p));
}

Ref Run::head(Where where, Arg text, Py_ssize_t n) noexcept {
  if (!ready(where, text)) return {};
  return take(where, PyUnicode_Substring(text.p, 0, n));
}

Ref Run::dict(Where where, std::initializer_list<PyObject*> keys_and_values) noexcept {
  if (failed_) return {};
  Ref d = take(where, PyDict_New());
  for (const PyObject* const* p = keys_and_values.begin(); !failed_ && p != keys_and_values.end();
       p += 2) {
    take_status(where,
                PyDict_SetItem(d.get(), const_cast<PyObject*>(p[0]), const_cast<PyObject*>(p[1])));
  }
  return failed_ ? Ref() : static_cast<Ref&&>(d);
}

Ref Run::list(Where where, std::initializer_list<PyObject*> items) noexcept {
  if (failed_) return {};
  Ref l = take(where, PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (failed_) return {};
  Py_ssize_t i = 0;
  for (PyObject* item : items) PyList_SET_ITEM(l.get(), i++, Py_NewRef(item));
  return l;
}

Where Run::site() const noexcept {
  const Carrier* c = carrier_;
  if (c == nullptr) return went_on_;
  return c->code->sites[c->reached >= 0 ? c->reached : 0];
}

void Run::no_memory() noexcept {
  if (failed_) return;
  PyErr_NoMemory();
  fail(site());
}

void task_frame_missing(Run& run) noexcept { run.no_memory(); }

void Run::arrived(bool taken) noexcept {
  if (!failed_ || carrier_ == nullptr) return;  // the frame's own exception
  failed_ = false;
  // the frame's own entry, at the site whose step failed: at the span of
  // the operation instead
  Ref exc = Ref::steal(PyErr_GetHandledException());
  if (exc) aim(exc.get(), *carrier_->code, here_, globals_, globals_);
  if (taken) {
    failing_ = Ref();
  } else {
    passed_on_ = true;
  }
}

bool Run::frame(Code& code, Task task, PyObject* const* check_arguments) noexcept {
  // an empty task failed the run as it was made (a run is one frame, so
  // that was its first failure)
  if (failed_ && task.handle()) return false;
  here_ = code.sites[0];
  if (!task.handle()) {  // no memory for the task's frame: at the frame's first site
    aim_entry(code, here_, globals_, check_arguments == nullptr ? globals_ : nullptr);
    return false;
  }
  Carrier c;
  carried_by(c, code, task);
  enter(c);
  PyObject* result;
  if (check_arguments == nullptr) {
    result = PyEval_EvalCode(code.made, globals_, globals_);
  } else {
    PyObject* function = process.check_function;
    Ref own;
    if (function == nullptr || PyFunction_GET_GLOBALS(function) != globals_) {
      own = Ref::steal(PyFunction_New(code.made, globals_));
      function = own.get();
    }
    result =
        function == nullptr ? nullptr : PyObject_Vectorcall(function, check_arguments, 3, nullptr);
  }
  result = made(result);
  if (c.callee != nullptr) {
    // a call of check the frame made, ended by what it raised, if anything
    PyObject* exc = PyErr_GetRaisedException();
    process.end_check(c, exc);
    PyErr_SetRaisedException(exc);
  }
  c.handed_check = nullptr;
  bool aimed = false;
  if (result == nullptr) {
    // an operation's exception, or one the frame raised in its place (a
    // trace function's, the interpreter's): at the site it stands at, else
    // the site reached
    PyObject* exc = PyErr_GetRaisedException();
    const bool operations = (failed_ || passed_on_) && (!failing_ || exc == failing_.get());
    aimed = operations && passed_on_;  // at the handler already
    failed_ = operations;
    PyErr_SetRaisedException(exc);
    if (!operations) {
      const int at = raised_at(code);
      here_ = at >= 0 ? static_cast<Where>(at) : site();
    }
    failing_ = Ref();
  }
  if (c.kept) {
    // a file the frame opened whose reading failed: closed, the failure kept
    PyObject* pending = PyErr_GetRaisedException();
    const Ref closed = Ref::steal(PyObject_CallMethodNoArgs(c.kept.get(), k.close));
    if (!closed) PyErr_Clear();
    c.kept = Ref();
    PyErr_SetRaisedException(pending);
  }
  leave(c);
  carrier_ = nullptr;  // a run has one frame
  if (result != nullptr) {
    Py_DECREF(result);
    // the frame ended before the task (it waits for a site the frame never
    // reached): the rest runs at once, from where it waits
    if (c.waiting && !task.handle().done()) {
      went_on_ = code.sites[c.target];
      c.waiting.resume();
    }
    if (!failed_) return true;
  }
  failed_ = true;
  if (!aimed) aim_entry(code, here_, globals_, check_arguments == nullptr ? globals_ : nullptr);
  return false;
}

void name_error(PyObject* name) noexcept {
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  // as the interpreter's own, so that the printer can suggest a near name
  PyObject* exc = PyErr_GetRaisedException();
  if (PyObject_SetAttr(exc, k.name, name) < 0) PyErr_Clear();
  PyErr_SetRaisedException(exc);
}

}  // namespace vendrik
