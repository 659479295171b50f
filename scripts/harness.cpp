#include "harness.hpp"

#include "constants.hpp"

namespace vendrik {

namespace {

constexpr const char kCheckFunction[] = "scripts.vendrik.check";
constexpr const char kTakes[] = "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";

PyObject* binding_error(PyObject* globals) {
  add_traceback(globals, kCheckFunction, 44);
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

// The body of check once its arguments are bound.
PyObject* record(PyObject* globals, PyObject* name, PyObject* cond, PyObject* detail) {
  Run s(globals, kCheckFunction);
  s.at(46);
  if (s.truth(cond)) {
    s.at(47);
    s.bind(k.PASS, s.add_in_place(s.global(k.PASS), k.int1));
    s.at(48);
    Ref label = s.text(name);
    s.print(s.concat(k.pass_prefix, label));
  } else {
    s.at(50);
    s.bind(k.FAIL, s.add_in_place(s.global(k.FAIL), k.int1));
    s.at(51);
    Ref label = s.text(name);
    Ref said = s.text(detail);
    Ref line = s.concat(s.concat(s.concat(k.fail_prefix, label), k.space), said);
    s.print(line);
  }
  if (s.failed()) {
    s.add_traceback();
    return nullptr;
  }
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

}  // namespace

void bind_counters(Run& s) {
  s.at(41);
  s.bind(k.PASS, k.int0);
  s.bind(k.FAIL, k.int0);
}

void define_check(Run& s, PyObject* module) {
  s.at(44);
  s.bind(k.check, s.take(PyCMethod_New(&check_def, module, k.module_name, nullptr)));
}

void banner(Run& s, int first_line, PyObject* title, bool empty_line_first) {
  int line = first_line;
  if (empty_line_first) {
    s.at(line++);
    s.print();
  }
  s.at(line++);
  s.print(k.rule);
  s.at(line++);
  s.print(title);
  s.at(line);
  s.print(k.rule);
}

void summary_and_exit(Run& s) {
  s.at(182);
  s.print();
  s.at(183);
  s.print(k.rule);
  s.at(184);
  Ref passed = s.text(s.global(k.PASS));
  Ref failed = s.text(s.global(k.FAIL));
  Ref line =
      s.concat(s.concat(s.concat(s.concat(k.summary_head, passed), k.summary_middle), failed),
               k.summary_tail);
  s.print(line);
  s.at(185);
  s.print(k.rule);
  s.at(186);
  Ref exit = s.attr(s.global(k.sys), k.exit);
  const bool any_failed = s.truth(s.global(k.FAIL));
  s.call(exit, any_failed ? k.int1 : k.int0);
}

}  // namespace vendrik
