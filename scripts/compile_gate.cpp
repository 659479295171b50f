// Section D: byte-compile five host sources, then the package version gate.
#include "texts.hpp"
#include "harness.hpp"
#include "sections.hpp"

namespace vendrik {

namespace {

// f"compile {f}": f, its field, the label
Ref compile_label(Run& s, Where f, Where format, Where string) {
  return s.concat(string, k.compile_prefix, s.text(format, s.global(f, k.f)));
}

// try:
//     py_compile.compile(str(os.path.join(ROOT, f)), doraise=True)
//     check(f"compile {f}", True)
// except Exception as e:
//     check(f"compile {f}", False, str(e))
// The frame's own handler takes what the block raises: a failing
// operation's exception, or one raised at the block's line events.
Task compile_one(Run& s) {
  bool ran = co_await s.at(sp::l172_call_3);
  if (ran) {
    Ref compile =
        s.attr(sp::l172_dot_compile, s.global(sp::l172_py_compile, k.py_compile), k.compile);
    Ref join = s.attr(sp::l172_dot_join,
                      s.attr(sp::l172_dot_path, s.global(sp::l172_os, k.os), k.path), k.join);
    Ref root = s.global(sp::l172_ROOT, k.ROOT);
    // the frame's calls: join's result straight into str, str's into compile
    s.hand(sp::l172_call_3, compile, reinterpret_cast<PyObject*>(&PyUnicode_Type), join, root,
           s.global(sp::l172_f, k.f), Py_True);
  }
  if (ran && !s.failed()) ran = co_await s.at(sp::l173_check);
  if (ran && !s.failed()) {
    Ref check = s.global(sp::l173_check, k.check);
    s.hand_check(sp::l173_call, check,
                 compile_label(s, sp::l173_f, sp::l173_format, sp::l173_string), Py_True);
    // the frame calls check: then the loop's next turn, or the handler,
    // where check raised
    if (!s.failed()) ran = co_await s.at(sp::l169_next);
  }
  if (ran && !s.failed()) co_return;  // the loop's next turn
  if (ran) co_await s.handler(sp::l174_match);

  // at the handler: does the exception match?
  Ref error = Ref::steal(PyErr_GetHandledException());
  const bool taken = PyErr_GivenExceptionMatches(error.get(), PyExc_Exception) != 0;
  s.arrived(taken);
  s.decide(taken);
  if (!taken) co_return;
  co_await s.at(sp::l174_store_e);
  s.bind(sp::l174_store_e, k.e, error);
  co_await s.at(sp::l175_check);
  Ref check = s.global(sp::l175_check, k.check);
  Ref label = compile_label(s, sp::l175_f, sp::l175_format, sp::l175_string);
  // str(e) the frame's, its result taken for check's call
  s.hand(sp::l175_call, reinterpret_cast<PyObject*>(&PyUnicode_Type), s.global(sp::l175_e, k.e));
  co_await s.at(sp::l175_call_2);
  s.hand_check(sp::l175_call_2, check, label, Py_False, s.returned(sp::l175_call));
  // e unbound once check has returned (left by an exception, the frame's
  // cleanup unbinds it as it raises again)
  co_await s.at(sp::l175_del);
  s.unbind(sp::l175_del, k.e);
}

// [int(x) for x in parts if x.isdigit()]: the loop's head takes the next
// part, its test decides the append
Task whole_numbers(Run& s, Ref parts, Ref& numbers) {
  numbers = s.list(sp::l179_list, {});
  Ref iterator = s.failed() ? Ref() : s.take(sp::l179_iter, PyObject_GetIter(parts.get()));
  while (!s.failed()) {
    co_await s.at(sp::l179_next);
    Ref part = Ref::steal(PyIter_Next(iterator.get()));
    if (!part && PyErr_Occurred()) s.fail(sp::l179_next);
    s.decide(static_cast<bool>(part));
    if (!part) break;
    // x.isdigit() and int(x) the frame's, each result taken at the site after
    co_await s.at(sp::l179_dot_isdigit);
    s.hand(sp::l179_call_2, part);
    co_await s.at(sp::l179_bool);
    const bool whole = s.truth(sp::l179_bool, s.returned(sp::l179_call_2));
    s.decide(whole);
    if (!whole) continue;
    co_await s.at(sp::l179_call_3);
    s.hand(sp::l179_call_3, reinterpret_cast<PyObject*>(&PyLong_Type), part);
    co_await s.at(sp::l179_append);
    Ref number = s.returned(sp::l179_call_3);
    if (!s.failed()) s.take_status(sp::l179_append, PyList_Append(numbers.get(), number.get()));
  }
}

constexpr Where kBannerD[] = {sp::l164_call, sp::l165_call, sp::l166_call, sp::l167_call};

}  // namespace

Task compile_gate(Run& s) {
  co_await banner(s, kBannerD, k.title_d);

  co_await s.at(sp::l168_import);
  s.import(sp::l168_import, k.py_compile);
  const Py_ssize_t files = PyTuple_GET_SIZE(k.compile_list);
  for (Py_ssize_t i = 0; !s.failed(); ++i) {
    co_await s.at(sp::l169_next);
    s.decide(i < files);
    if (i == files) break;
    co_await s.at(sp::l169_store_f);
    s.bind(sp::l169_store_f, k.f, PyTuple_GET_ITEM(k.compile_list, i));
    co_await compile_one(s);
  }

  // pkg = json.load(open("package.json"))
  co_await s.at(sp::l177_call_2);
  Ref load = s.attr(sp::l177_dot_load, s.global(sp::l177_json, k.json), k.load);
  s.hand(sp::l177_call_2, load, process.open, k.path_package_json);  // open's result into load

  // _vparts = [int(x) for x in pkg["version"].split(".") if x.isdigit()]
  co_await s.at(sp::l179_call);
  Ref version = s.item(sp::l179_item, s.global(sp::l179_pkg, k.pkg), k.version);
  // split the frame's, its result taken where the loop's iterator is made
  s.hand(sp::l179_call, version, k.dot);
  co_await s.at(sp::l179_iter);
  Ref parts = s.returned(sp::l179_call);
  Ref numbers;
  co_await whole_numbers(s, static_cast<Ref&&>(parts), numbers);
  co_await s.at(sp::l179_store__vparts);
  s.bind(sp::l179_store__vparts, k.vparts, numbers);

  // check("D2 ...", _vparts >= [1, 53, 17], f"got {pkg['version']}")
  co_await s.at(sp::l180_check);
  Ref check = s.global(sp::l180_check, k.check);
  Ref vparts = s.global(sp::l180__vparts, k.vparts);
  Ref at_least =
      s.compare(sp::l180_compare, vparts, s.list(sp::l180_list, {k.int1, k.int53, k.int17}), Py_GE);
  Ref again = s.item(sp::l180_item, s.global(sp::l180_pkg, k.pkg), k.version);
  Ref detail = s.concat(sp::l180_string, k.got, s.text(sp::l180_format, again));
  s.hand_check(sp::l180_call, check, k.label_d2, at_least, detail);
}

}  // namespace vendrik
