// The check harness: check's binding of its arguments and its body, the
// counters, the banners and the summary.
#include "harness.hpp"

#include "entries.hpp"
#include "texts.hpp"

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

PyObject* check(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  PyObject* globals = PyModule_GetDict(module);
  const Py_ssize_t npos = PyVectorcall_NARGS(nargsf);
  if (npos > 3) {
    PyErr_Format(PyExc_TypeError, kTakes, "check", "at most", Py_ssize_t{3}, "s", npos);
    return binding_error(globals);
  }
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nkw == 0 && npos < 2) {
    PyErr_Format(PyExc_TypeError, kTakes, "check", "at least", Py_ssize_t{2}, "s", npos);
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
  if (bound[2] == nullptr) bound[2] = k.empty_text;
  for (Py_ssize_t i = 0; i < 2; ++i) {
    if (bound[i] == nullptr) {
      // the position of the first unbound parameter stands in the count
      PyErr_Format(PyExc_TypeError, kTakes, "check", "at least", Py_ssize_t{2}, "s", i);
      return binding_error(globals);
    }
  }
  return record(globals, bound[0], bound[1], bound[2]);
}

PyMethodDef check_def = {"check",
                         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check)),
                         METH_FASTCALL | METH_KEYWORDS, "check(name, cond, detail='')"};

// check(name, cond[, detail]) of this run, as a call of the function does
// with those arguments
PyObject* call_own_check(PyObject* const* args, Py_ssize_t count) noexcept {
  PyObject* globals = PyModule_GetDict(PyCFunction_GET_SELF(process.check));
  return record(globals, args[0], args[1], count > 2 ? args[2] : k.empty_text);
}

}  // namespace

Task define_counters_and_check(Run& s, PyObject* module) {
  // PASS = FAIL = 0
  co_await s.at(sp::l41_store_PASS);
  s.bind(sp::l41_store_PASS, k.PASS, k.int0);
  s.bind(sp::l41_store_FAIL, k.FAIL, k.int0);

  // def check(name, cond, detail=""): the function of check's frames, made
  // as the script's def makes its function, then check itself
  co_await s.at(sp::l44_def);
  Ref frames = s.take(sp::l44_def, PyFunction_New(check_code.made, PyModule_GetDict(module)));
  Ref check = s.take(sp::l44_def, PyCMethod_New(&check_def, module, k.module_name, nullptr));
  s.bind(sp::l44_store_check, k.check, check);
  if (s.failed()) co_return;
  Py_XSETREF(process.check_function, frames.release());
  Py_XSETREF(process.check, check.release());
  process.call_check = call_own_check;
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
