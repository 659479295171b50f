// The traceback entries of the suite's frames.
#include "entries.hpp"

#include "positions.hpp"

#include <frameobject.h>

namespace vendrik {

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

namespace {

// the span of the frame's own entry on `exc` (raised_at below)
int raised_at(const Code& code, PyObject* exc) {
  int where = -1;
  Ref tb = Ref::steal(PyException_GetTraceback(exc));
  if (tb && PyTraceBack_Check(tb.get())) {
    auto* first = reinterpret_cast<PyTracebackObject*>(tb.get());
    PyCodeObject* c = PyFrame_GetCode(first->tb_frame);
    const int unit = first->tb_lasti / 2;
    if (reinterpret_cast<PyObject*>(c) == code.made && unit >= 0 && unit < code.units &&
        code.where_at[unit] != kNowhere) {
      where = code.where_at[unit];
    }
    Py_DECREF(c);
  }
  return where;
}

}  // namespace

int raised_at(const Code& code) noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return -1;
  const int where = raised_at(code, exc);
  PyErr_SetRaisedException(exc);
  return where;
}

namespace {

// Makes the newest entry of the raised exception `exc` (a new reference,
// given back raised) the one `aim_entry` describes.
void aim_raised(PyObject* exc, const Code& code, Where where, PyObject* globals, PyObject* locals) {
  Ref tb = Ref::steal(PyException_GetTraceback(exc));
  PyObject* next = tb.get();  // what the entry goes in front of
  Ref frame_locals;
  if (tb && PyTraceBack_Check(tb.get())) {
    auto* first = reinterpret_cast<PyTracebackObject*>(tb.get());
    PyCodeObject* c = PyFrame_GetCode(first->tb_frame);
    if (reinterpret_cast<PyObject*>(c) == code.made) {
      // the frame's own entry, at its site: kept where the site stands at
      // the span, else replaced by one at the span
      const int unit = first->tb_lasti / 2;
      if (unit >= 0 && unit < code.units && code.where_at[unit] == where) {
        Py_DECREF(c);
        PyErr_SetRaisedException(exc);
        return;
      }
      next = reinterpret_cast<PyObject*>(first->tb_next);
      if (locals == nullptr) frame_locals = Ref::steal(PyFrame_GetLocals(first->tb_frame));
    }
    Py_DECREF(c);
  }
  if (locals == nullptr) locals = frame_locals.get();
  Ref empty;
  if (locals == nullptr) locals = (empty = Ref::steal(PyDict_New())).get();
  Ref shown = locals != nullptr ? Ref::steal(span_code(code, where)) : Ref();
  PyObject* frame =
      shown
          ? reinterpret_cast<PyObject*>(PyFrame_New(
                PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(shown.get()), globals, locals))
          : nullptr;
  if (frame == nullptr) {
    PyErr_Clear();  // no memory for the entry: the exception goes on with what it has
    PyErr_SetRaisedException(exc);
    return;
  }
  if (next != tb.get()) PyException_SetTraceback(exc, next != nullptr ? next : Py_None);
  PyErr_SetRaisedException(exc);
  const int pushed = PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame));
  Py_DECREF(frame);
  if (pushed < 0) return;
  exc = PyErr_GetRaisedException();
  Ref entry = Ref::steal(PyException_GetTraceback(exc));
  if (entry) {
    auto* shown_entry = reinterpret_cast<PyTracebackObject*>(entry.get());
    shown_entry->tb_lasti = 2 * kSpanStep;
    shown_entry->tb_lineno = kSpans[where].line;
  }
  PyErr_SetRaisedException(exc);
}

}  // namespace

void aim(PyObject* exc, const Code& code, Where where, PyObject* globals,
         PyObject* locals) noexcept {
  [[maybe_unused]] const NoFaults building_an_entry;
  PyObject* pending = PyErr_GetRaisedException();
  aim_raised(Py_NewRef(exc), code, where, globals, locals);
  Py_XDECREF(PyErr_GetRaisedException());
  PyErr_SetRaisedException(pending);
}

void aim_inner(PyObject* exc, const Code& code, Where where, PyObject* globals) noexcept {
  [[maybe_unused]] const NoFaults building_an_entry;
  PyObject* pending = PyErr_GetRaisedException();
  const Ref tb = Ref::steal(PyException_GetTraceback(exc));
  PyObject* at = tb.get();
  for (; at != nullptr && PyTraceBack_Check(at);
       at = reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(at)->tb_next)) {
    PyCodeObject* c = PyFrame_GetCode(reinterpret_cast<PyTracebackObject*>(at)->tb_frame);
    const bool ours = reinterpret_cast<PyObject*>(c) == code.made;
    Py_DECREF(c);
    if (ours) break;
  }
  auto* entry = reinterpret_cast<PyTracebackObject*>(at);
  const int unit = entry != nullptr && PyTraceBack_Check(at) ? entry->tb_lasti / 2 : -1;
  // the entry kept where its unit stands at the span, else its frame one
  // of a code of one site at the span, over the frame's locals
  if (unit >= 0 && (unit >= code.units || code.where_at[unit] != where)) {
    const Ref locals = Ref::steal(PyFrame_GetLocals(entry->tb_frame));
    const Ref shown = locals ? Ref::steal(span_code(code, where)) : Ref();
    PyFrameObject* frame =
        shown ? PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(shown.get()),
                            globals, locals.get())
              : nullptr;
    if (frame != nullptr) {
      Py_SETREF(entry->tb_frame, frame);
      entry->tb_lasti = 2 * kSpanStep;
      entry->tb_lineno = kSpans[where].line;
    }
  }
  PyErr_Clear();  // no memory for the entry: the exception goes on with what it has
  PyErr_SetRaisedException(pending);
}

void aim_entry(const Code& code, Where where, PyObject* globals, PyObject* locals) noexcept {
  [[maybe_unused]] const NoFaults building_an_entry;
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  aim_raised(exc, code, where, globals, locals);
}

}  // namespace vendrik
