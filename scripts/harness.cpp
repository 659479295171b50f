// The check harness: check's binding of its arguments and its body, the
// counters, the banners and the summary.
#include "harness.hpp"

#include "entries.hpp"
#include "texts.hpp"

#include <new>

namespace vendrik {

namespace {

constexpr const char kCheckFunction[] = "scripts.vendrik.check";
constexpr const char kTakes[] = "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";

PyObject* binding_error(PyObject* globals) {
  add_traceback(globals, kCheckFunction, kCheckLine);
  return nullptr;
}

// Finds the parameter a keyword names: first by identity, then by text.
// -1: names none; -2: not a text.
int parameter_of(PyObject* keyword) {
  PyObject* const params[] = {k.name, k.cond, k.detail};
  for (int i = 0; i < 3; ++i) {
    if (keyword == params[i]) return i;
  }
  if (!PyUnicode_Check(keyword)) return -2;
  for (int i = 0; i < 3; ++i) {
    if (texts_equal(keyword, params[i]) == 1) return i;
  }
  return -1;
}

// The body of check once its arguments are bound, script lines 46 to 51:
// each statement reads the locals it uses from the frame, as the script's
// does, so that a write through the frame's f_locals takes effect.
Task check_body(Run& s) {
  co_await s.at(sp::l46_bool);
  const bool passed = s.truth(sp::l46_bool, s.local(0));  // cond
  s.decide(passed);
  if (passed) {
    // PASS += 1
    co_await s.at(sp::l47_iadd);
    Ref passes = s.add_in_place(sp::l47_iadd, s.global(sp::l47_PASS, k.PASS), k.int1);
    s.bind(sp::l47_store_PASS, k.PASS, passes);
    // print(f"  ✓ {name}")
    co_await s.at(sp::l48_call);
    Ref label = s.text(sp::l48_format, s.local(0));
    s.print(sp::l48_call, s.concat(sp::l48_string, k.pass_prefix, label));
  } else {
    // FAIL += 1
    co_await s.at(sp::l50_iadd);
    Ref failed = s.add_in_place(sp::l50_iadd, s.global(sp::l50_FAIL, k.FAIL), k.int1);
    s.bind(sp::l50_store_FAIL, k.FAIL, failed);
    // print(f"  ✗ {name} {detail}")
    co_await s.at(sp::l51_call);
    Ref label = s.text(sp::l51_format, s.local(0));
    Ref said = s.text(sp::l51_format_2, s.local(1));
    Ref head = s.concat(sp::l51_string, s.concat(sp::l51_string, k.fail_prefix, label), k.space);
    s.print(sp::l51_call, s.concat(sp::l51_string, head, said));
  }
}

// Runs check's body in a frame of its own, its locals name, cond and detail.
PyObject* record(PyObject* globals, PyObject* name, PyObject* cond, PyObject* detail) {
  Run s(globals, kCheckFunction);
  PyObject* const arguments[] = {name, cond, detail};
  if (!s.frame(check_code, check_body(s), arguments)) return nullptr;
  Py_RETURN_NONE;
}

// A host's check given another code: called as the interpreter calls a
// function of that code, with check's defaults.
PyObject* call_as_function(PyObject* check, PyObject* const* args, std::size_t nargsf,
                           PyObject* kwnames) {
  PyObject* defaults = PyFunction_GET_DEFAULTS(check);
  PyObject* keyword_defaults = PyFunction_GET_KW_DEFAULTS(check);
  const Ref plain =
      Ref::steal(made(PyFunction_New(PyFunction_GET_CODE(check), PyFunction_GET_GLOBALS(check))));
  if (!plain || done(PyFunction_SetDefaults(plain.get(), defaults ? defaults : Py_None)) < 0 ||
      done(PyFunction_SetKwDefaults(plain.get(), keyword_defaults ? keyword_defaults : Py_None)) <
          0) {
    return nullptr;
  }
  return made(PyObject_Vectorcall(plain.get(), args, nargsf, kwnames));
}

// check's call, from anywhere but the frame of the suite's body: its
// arguments bound by the module's rules, with the defaults the function has
// now (the parameters from `first` on take their items), then its body in a
// frame of its own.
PyObject* bind_and_record(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                          PyObject* kwnames) {
  if (PyFunction_GET_CODE(callable) != check_code.made) {
    return call_as_function(callable, args, nargsf, kwnames);
  }
  PyObject* globals = PyFunction_GET_GLOBALS(callable);
  PyObject* defaults = PyFunction_GET_DEFAULTS(callable);
  const Py_ssize_t first = 3 - (defaults != nullptr ? PyTuple_GET_SIZE(defaults) : 0);
  const Py_ssize_t required = first > 0 ? first : 0;
  const Py_ssize_t npos = PyVectorcall_NARGS(nargsf);
  if (npos > 3) {
    PyErr_Format(PyExc_TypeError, kTakes, "check", "at most", Py_ssize_t{3}, "s", npos);
    return binding_error(globals);
  }
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nkw == 0 && npos < required) {
    PyErr_Format(PyExc_TypeError, kTakes, "check", "at least", required, "s", npos);
    return binding_error(globals);
  }
  PyObject* bound[3] = {nullptr, nullptr, nullptr};
  for (Py_ssize_t i = 0; i < npos; ++i) bound[i] = args[i];
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
    const int param = parameter_of(keyword);
    if (param == -2) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", "check");
      return binding_error(globals);
    }
    if (param == -1) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", "check",
                   keyword);
      return binding_error(globals);
    }
    if (bound[param] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", "check",
                   keyword);
      return binding_error(globals);
    }
    bound[param] = args[npos + i];
  }
  for (Py_ssize_t i = first > 0 ? first : 0; i < 3; ++i) {
    if (bound[i] == nullptr) bound[i] = PyTuple_GET_ITEM(defaults, i - first);
  }
  for (Py_ssize_t i = 0; i < 3; ++i) {
    if (bound[i] == nullptr) {
      // the position of the first unbound parameter stands in the count
      PyErr_Format(PyExc_TypeError, kTakes, "check", "at least", required, "s", i);
      return binding_error(globals);
    }
  }
  return record(globals, bound[0], bound[1], bound[2]);
}

// A function over check's code for these globals, with check's name,
// defaults and documentation: its call the interpreter's own.
PyObject* check_over(PyObject* globals) {
  PyObject* made_one = made(PyFunction_New(check_code.made, globals));
  auto* f = reinterpret_cast<PyFunctionObject*>(made_one);
  if (f == nullptr || done(PyFunction_SetDefaults(made_one, k.check_defaults)) < 0) {
    Py_XDECREF(made_one);
    return nullptr;
  }
  // its code's name is the one its traceback entries show
  Py_SETREF(f->func_name, Py_NewRef(k.check));
  Py_SETREF(f->func_qualname, Py_NewRef(k.check));
  Py_SETREF(f->func_doc, Py_NewRef(k.check_doc));
  return made_one;
}

// check's run in the frame of check that a carrier's frame called itself,
// with the function of check's frames it was handed
struct CheckCall {
  Run run;
  Carrier carrier;
  Task task;
  explicit CheckCall(PyObject* globals) noexcept
      : run(globals, kCheckFunction), task(check_body(run)) {}
};

Carrier* start_check(Carrier& caller) noexcept {
  PyObject* globals = PyFunction_GET_GLOBALS(caller.handed_check);
  caller.handed_check = nullptr;
  void* memory = task_memory(sizeof(CheckCall));
  if (memory == nullptr) {
    PyErr_NoMemory();
    return nullptr;
  }
  auto* call = new (memory) CheckCall(globals);
  if (!call->task.handle()) {  // its run failed as its task was made: MemoryError
    call->~CheckCall();
    free_task_memory(memory, sizeof(CheckCall));
    return nullptr;
  }
  call->run.carried_by(call->carrier, check_code, call->task);
  call->carrier.caller = &caller;
  enter(call->carrier);
  caller.callee = call;
  return &call->carrier;
}

void end_check(Carrier& caller, PyObject* exc) noexcept {
  auto* call = static_cast<CheckCall*>(caller.callee);
  caller.callee = nullptr;
  leave(call->carrier);
  call->run.ended(exc);
  call->~CheckCall();
  free_task_memory(call, sizeof(CheckCall));
}

}  // namespace

Task define_counters_and_check(Run& s, PyObject* module) {
  // PASS = FAIL = 0
  co_await s.at(sp::l41_store_PASS);
  s.bind(sp::l41_store_PASS, k.PASS, k.int0);
  s.bind(sp::l41_store_FAIL, k.FAIL, k.int0);

  // def check(name, cond, detail=""): check, its call the module's binding
  // of its arguments; then the function of check's frames
  co_await s.at(sp::l44_def);
  PyObject* globals = PyModule_GetDict(module);
  Ref check = s.take(sp::l44_def, check_over(globals));
  if (check)
    PyFunction_SetVectorcall(reinterpret_cast<PyFunctionObject*>(check.get()), bind_and_record);
  Ref frames = s.take(sp::l44_def, check_over(globals));
  s.bind(sp::l44_store_check, k.check, check);
  if (s.failed()) co_return;
  Py_XSETREF(process.check_function, frames.release());
  Py_XSETREF(process.check, check.release());
  process.start_check = start_check;
  process.end_check = end_check;
}

Task banner(Run& s, std::span<const Where> lines, PyObject* title, const FromImport* then) {
  // an empty line first, but for section A; then the rule, the title, the rule
  const Where* line = lines.data();
  if (lines.size() == 4) {
    co_await s.at(*line);
    s.print(*line++);
  }
  for (PyObject* text : {k.rule, title, k.rule}) {
    co_await s.at(*line);
    s.print(*line++, text);
  }
  if (then == nullptr) co_return;
  // under lazy imports the frame makes the import and the store itself
  co_await s.at(then->import);
  if (!s.frame_imports()) {
    s.bind(then->store, *then->bound,
           s.from_import(then->import, then->from, *then->module, *then->name));
  }
}

Task summary_and_exit(Run& s) {
  co_await s.at(sp::l182_call);
  s.print(sp::l182_call);
  co_await s.at(sp::l183_call);
  s.print(sp::l183_call, k.rule);
  // print(f"结果: {PASS} 通过 / {FAIL} 失败")
  co_await s.at(sp::l184_call);
  Ref passed = s.text(sp::l184_format, s.global(sp::l184_PASS, k.PASS));
  Ref failed = s.text(sp::l184_format_2, s.global(sp::l184_FAIL, k.FAIL));
  Ref line = s.concat(sp::l184_string, k.summary_head, passed);
  line = s.concat(sp::l184_string, line, k.summary_middle);
  line = s.concat(sp::l184_string, line, failed);
  s.print(sp::l184_call, s.concat(sp::l184_string, line, k.summary_tail));
  co_await s.at(sp::l185_call);
  s.print(sp::l185_call, k.rule);
  // sys.exit(1 if FAIL else 0)
  co_await s.at(sp::l186_bool);
  Ref exit = s.attr(sp::l186_dot_exit, s.global(sp::l186_sys, k.sys), k.exit);
  const bool any_failed = s.truth(sp::l186_bool, s.global(sp::l186_FAIL, k.FAIL));
  s.decide(any_failed);
  co_await s.at(any_failed ? sp::l186_call : sp::l186_call_2);
  s.hand(any_failed ? sp::l186_call : sp::l186_call_2, exit, any_failed ? k.int1 : k.int0);
}

}  // namespace vendrik
