// The step every carrying frame calls at its sites, and the list of frames
// now running a task. Each statement runs in a frame of the interpreter
// whose code is "scripts/vendrik": a row of call sites, each calling the one
// step object, which resumes the task (a coroutine of C++ statements) that
// waits for that site. Host code called during a statement finds that frame
// as its caller, at the line and span of the site. The statements' calls
// are the frame's own instructions: a statement hands the callable and its
// arguments to the frame, whose steps answer them to its CALL, and takes
// back at the next site a result it goes on using.
#include "steps.hpp"
#include "process.hpp"
#include "texts.hpp"

#include <frameobject.h>
#include <initializer_list>

namespace vendrik {

namespace {

constinit PyObject* the_step = nullptr;

// The unit the thread's frame is at, when its code is one of the carrying
// codes, else -1.
Py_ssize_t standing(PyThreadState* thread, const Code** code) {
  if (running_frame(thread) == nullptr) return -1;
  PyObject* made = PyUnstable_InterpreterFrame_GetCode(running_frame(thread));
  const Code* ours = made == check_code.made  ? &check_code
                     : made == body_code.made ? &body_code
#if PY_VERSION_HEX >= 0x030F0000
                     : made == lazy_body_code.made ? &lazy_body_code
#endif
                                                   : nullptr;
  Py_XDECREF(made);
  const Py_ssize_t unit = PyUnstable_InterpreterFrame_GetLasti(running_frame(thread)) / 2;
  if (ours == nullptr || unit < 0 || unit >= ours->units) return -1;
  *code = ours;
  return unit;
}

// What the step answers where it does nothing: the step object itself to a
// local handed on (so that the chain goes on to the site's step), else
// False, so that the code run in a frame of a host's own goes past its tests
// and out of its loops.
PyObject* idle(PyObject* self, PyObject* value, PyThreadState* thread) {
  const Code* ours = nullptr;
  const Py_ssize_t unit = standing(thread, &ours);
  if (unit < 0) Py_RETURN_FALSE;
  const Mark mark = ours->mark_at[unit];
  if ((value != nullptr && mark == Mark::hands_on) || mark == Mark::callable) {
    return Py_NewRef(self);
  }
  if (value != nullptr && (mark == Mark::keep || mark == Mark::close)) return Py_NewRef(value);
  // a call site's: something the frame's CALL can call, that does nothing
  const short site = ours->site_at[unit];
  if (site >= 0 && ours->calls[site]) return Py_NewRef(self);
  Py_RETURN_FALSE;
}

// The step at a unit where no site's step stands: what the mark there asks.
PyObject* marked(Carrier* c, Mark mark, PyObject* self, PyObject* value) {
  switch (mark) {
    case Mark::argument:
    case Mark::callable:
      if (c->call_given < c->call_count) {
        PyObject* handed = c->call_values[c->call_given++].release();
        // check's frame that the body called has nothing left to step once
        // its task has ended: out of the list before the frame goes
        if (c->caller != nullptr && !c->waiting && c->call_given == c->call_count) leave(*c);
        return handed;
      }
      return Py_NewRef(mark == Mark::callable ? self : Py_None);
    case Mark::keep:
      if (value == nullptr) break;
      c->kept = Ref::borrow(value);
      return Py_NewRef(value);
    case Mark::close: {
      if (value == nullptr) break;
      // closed at once, as the suite closes each file it opens; a failing
      // close fails the call that read it
      const Ref file = static_cast<Ref&&>(c->kept);
      const Ref closed =
          Ref::steal(file ? PyObject_CallMethodNoArgs(file.get(), k.close) : nullptr);
      if (file && !closed) return nullptr;
      return Py_NewRef(value);
    }
    case Mark::hands_on:
      if (value != nullptr) c->read(value);
      return Py_NewRef(self);
    case Mark::method:
    case Mark::none:
      break;
  }
  Py_RETURN_FALSE;
}

// The frame that called `frame`, which no interface gives: an interpreter
// frame's second word on every interpreter the module is built for (its
// code, then its caller). Only ever compared, never followed.
const void* caller_of(const _PyInterpreterFrame* frame) {
  return reinterpret_cast<const void* const*>(frame)[1];
}

// whether the frame runs `code`
bool runs(const _PyInterpreterFrame* frame, const Code& code) {
  PyObject* made = PyUnstable_InterpreterFrame_GetCode(const_cast<_PyInterpreterFrame*>(frame));
  Py_XDECREF(made);
  return made == code.made;
}

// The carrier of the frame the step is called from, else nullptr: the
// newest of the thread's, once its code has been seen there; the carrier of
// the frame of check that the newest's frame has just called, made by its
// first step; the caller's carrier once that frame of check has ended.
Carrier* carrier_of(PyThreadState* thread, bool& failed) {
  Carrier* c = innermost(thread);
  const _PyInterpreterFrame* frame = running_frame(thread);
  if (c == nullptr || frame == nullptr || frame == c->frame) return c;
  if (c->caller != nullptr && frame == c->caller->frame) return c->caller;
  if (c->frame == nullptr) {
    if (!runs(frame, *c->code)) return nullptr;
    c->frame = frame;
    return c;
  }
  // called from elsewhere (by host code that found it), unless by check's
  // frame the carrier's frame has just called with the call handed to it
  if (c->handed_check == nullptr || caller_of(frame) != c->frame || !runs(frame, check_code)) {
    return nullptr;
  }
  Carrier* callee = process.start_check(*c);
  if (callee == nullptr) {
    failed = true;
    return nullptr;
  }
  callee->frame = frame;
  return callee;
}

// A call site's step (the step object's negation, or its & with the local
// the site reads): resumes the task waiting for this site of the frame that
// called it; every other call does nothing. A deciding site's step answers
// the jump after it.
PyObject* stepped(PyObject* self, PyObject* value) {
  PyThreadState* thread = PyThreadState_Get();
  bool failed = false;
  Carrier* c = carrier_of(thread, failed);
  if (failed) return nullptr;
  if (c == nullptr) return idle(self, value, thread);
  const Code& code = *c->code;
  const Py_ssize_t unit = PyUnstable_InterpreterFrame_GetLasti(running_frame(thread)) / 2;
  if (unit < 0 || unit >= code.units) Py_RETURN_FALSE;
  const int index = code.site_at[unit];
  if (index < 0) return marked(c, code.mark_at[unit], self, value);
  // a call of check that the frame made has ended, or never began: what it
  // raised, if anything, has arrived here
  if (c->callee != nullptr || c->handed_check != nullptr) {
    c->handed_check = nullptr;
    if (c->callee != nullptr) {
      const Ref arrived = code.handles[index] ? Ref::steal(PyErr_GetHandledException()) : Ref();
      process.end_check(*c, arrived.get());
    }
  }
  // what the site's statement reads on the frame's stack: a call's result,
  // or the last local of check it reads
  if (value != nullptr && code.how[index] == Step::take) {
    c->result = value;
  } else if (value != nullptr) {
    c->read(value);
  }
  // The frame goes where the task waits, or to the handler an exception
  // takes it to; any other site is a jump (a debugger's, a trace function
  // setting f_lineno) that the statements waiting here cannot follow: the
  // run ends with it, never runs on as if it had not been made.
  if (!c->waiting || (index != c->target && !code.handles[index])) {
    c->lent();
    const int from = c->waiting ? c->target : c->reached;
    PyErr_Format(PyExc_RuntimeError,
                 "scripts.vendrik cannot jump from line %d to line %d: its statements run "
                 "in the order of the script",
                 kSpans[code.sites[from >= 0 ? from : 0]].line, kSpans[code.sites[index]].line);
    return nullptr;
  }
  c->reached = index;
  c->outcome = false;
  // what an earlier call left unused (the frame took another path)
  for (; c->call_given < c->call_count; ++c->call_given) c->call_values[c->call_given] = Ref();
  std::coroutine_handle<> waiting = c->waiting;
  c->waiting = nullptr;
  waiting.resume();
  c->lent();  // what the frame's stack lent the statement is gone with the step
  if (c->run->failed_) {
    if (c->caller != nullptr) leave(*c);  // check's frame that the body called raises
    return nullptr;
  }
  if (code.decides[index]) return Py_NewRef(c->outcome ? Py_True : Py_False);
  // the call the statement handed on, which the frame's CALL makes
  if (code.calls[index] && c->call_given < c->call_count) {
    return c->call_values[c->call_given++].release();
  }
  if (code.calls[index]) return Py_NewRef(self);
  Py_RETURN_FALSE;
}

PyObject* step(PyObject* self) { return stepped(self, nullptr); }

// The step called: what an idle call site answers the frame's CALL with,
// itself again, on which the frame's own lookups of methods that follow
// find the step.
PyObject* step_call(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

// An attribute the step lacks: where the frame looks up a method on what an
// idle site answered, the step itself, which its call then calls.
PyObject* step_attribute(PyObject* self, PyObject* name) {
  PyObject* found = PyObject_GenericGetAttr(self, name);
  if (found != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
  const Code* ours = nullptr;
  const Py_ssize_t unit = standing(PyThreadState_Get(), &ours);
  if (unit < 0 || ours->mark_at[unit] != Mark::method) return found;
  PyErr_Clear();
  return Py_NewRef(self);
}

// the step's truth, where code of a host's own tests it: false, once it
// has stepped
int step_truth(PyObject* self) {
  const Ref answer = Ref::steal(stepped(self, nullptr));
  return answer ? 0 : -1;
}

PyObject* step_reading(PyObject* self, PyObject* value) {
  if (self != the_step) Py_RETURN_NOTIMPLEMENTED;  // a host's value & the step
  return stepped(self, value);
}

// a static type, made ready once per process: a heap type costs far more
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyNumberMethods step_number = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, step};
void fill_step_number() {
  step_number.nb_invert = step;  // an argument of a call the frame makes
  step_number.nb_bool = step_truth;
  step_number.nb_and = step_reading;
}
PyTypeObject step_type = {PyVarObject_HEAD_INIT(nullptr, 0) "vendrik.step"};
#pragma GCC diagnostic pop

}  // namespace

int make_step_object() noexcept {
  if (the_step != nullptr) return 0;
  step_type.tp_basicsize = sizeof(PyObject);
  step_type.tp_flags = Py_TPFLAGS_DEFAULT;
  fill_step_number();
  step_type.tp_as_number = &step_number;
  step_type.tp_call = step_call;
  step_type.tp_getattro = step_attribute;
  if (done(PyType_Ready(&step_type)) < 0) return -1;
  // What readying made that only the type holds, never changed (the type
  // is immutable) and in no cycle the collector could break: its
  // dictionary, its slots' wrappers and its bases (object and itself, static
  // types the collector never walks), left out of the collector's walks.
  // The script's run has none of them to walk.
  Py_ssize_t at = 0;
  PyObject* value = nullptr;
  while (PyDict_Next(step_type.tp_dict, &at, nullptr, &value)) {
    if (PyType_IS_GC(Py_TYPE(value))) PyObject_GC_UnTrack(value);
  }
  for (PyObject* made_here : {step_type.tp_dict, step_type.tp_mro, step_type.tp_bases}) {
    PyObject_GC_UnTrack(made_here);
  }
  the_step = made(PyType_GenericAlloc(&step_type, 0));
  return the_step != nullptr ? 0 : -1;
}

constinit Carrier* running = nullptr;

PyObject* step_object() noexcept { return the_step; }

}  // namespace vendrik
