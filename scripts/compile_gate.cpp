// Section D: byte-compile five host sources, then the package version gate.
#include "constants.hpp"
#include "sections.hpp"

namespace vendrik {

namespace {

// f"compile {f}"
Ref compile_label(Run& s) { return s.concat(k.compile_prefix, s.text(s.global(k.f))); }

// try:
//     py_compile.compile(str(os.path.join(ROOT, f)), doraise=True)
//     check(f"compile {f}", True)
// except Exception as e:
//     check(f"compile {f}", False, str(e))
void compile_one(Run& s) {
  if (s.failed()) return;  // only what the block itself raises is caught
  s.at(172);
  Ref compile = s.attr(s.global(k.py_compile), k.compile);
  Ref join = s.attr(s.attr(s.global(k.os), k.path), k.join);
  Ref root = s.global(k.ROOT);
  Ref path = s.str(s.call(join, root, s.global(k.f)));
  s.call_kw(compile, path, k.doraise, Py_True);
  s.at(173);
  Ref check = s.global(k.check);
  s.call(check, compile_label(s), Py_True);
  if (!s.failed() || !PyErr_ExceptionMatches(PyExc_Exception)) return;

  s.add_traceback();  // e passed the statement on its way to the handler
  Ref error = s.recover();
  PyObject* outer = PyErr_GetHandledException();  // so errors below chain to e
  PyErr_SetHandledException(error.get());
  s.at(174);
  s.bind(k.e, error);
  s.at(175);
  check = s.global(k.check);
  Ref label = compile_label(s);
  s.call(check, label, Py_False, s.str(s.global(k.e)));
  s.unbind(k.e);
  PyErr_SetHandledException(outer);
  Py_XDECREF(outer);
}

// [int(x) for x in parts if x.isdigit()]
Ref whole_numbers(Run& s, Ref parts) {
  Ref numbers = s.list({});
  Ref iterator = s.failed() ? Ref() : s.take(PyObject_GetIter(parts.get()));
  while (!s.failed()) {
    Ref part = Ref::steal(PyIter_Next(iterator.get()));
    if (!part) {
      if (PyErr_Occurred()) s.fail();
      break;
    }
    if (!s.truth(s.method(part, k.isdigit))) continue;
    Ref number = s.take(PyNumber_Long(part.get()));
    if (!s.failed()) s.take_status(PyList_Append(numbers.get(), number.get()));
  }
  return s.failed() ? Ref() : static_cast<Ref&&>(numbers);
}

}  // namespace

void compile_gate(Run& s) {
  s.at(168);
  s.import(k.py_compile);
  const Py_ssize_t files = PyTuple_GET_SIZE(k.compile_list);
  for (Py_ssize_t i = 0; i < files && !s.failed(); ++i) {
    s.at(169);
    s.bind(k.f, PyTuple_GET_ITEM(k.compile_list, i));
    compile_one(s);
  }

  // pkg = json.load(open("package.json"))
  s.at(177);
  Ref load = s.attr(s.global(k.json), k.load);
  Ref manifest = s.open(k.path_package_json);
  s.bind(k.pkg, s.call(load, manifest));
  s.close(manifest);

  s.at(179);
  Ref version = s.item(s.global(k.pkg), k.version);
  s.bind(k.vparts, whole_numbers(s, s.method(version, k.split, k.dot)));

  // check("D2 ...", _vparts >= [1, 53, 17], f"got {pkg['version']}")
  s.at(180);
  Ref check = s.global(k.check);
  Ref vparts = s.global(k.vparts);
  Ref at_least = s.compare(vparts, s.list({k.int1, k.int53, k.int17}), Py_GE);
  Ref detail = s.concat(k.got, s.text(s.item(s.global(k.pkg), k.version)));
  s.call(check, k.label_d2, at_least, detail);
}

}  // namespace vendrik
