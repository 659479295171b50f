// Section B: damaged tool-call arguments through the host's repair function.
#include "constants.hpp"
#include "sections.hpp"

namespace vendrik {

namespace {

// R(argument)
Ref repair(Run& s, PyObject* argument) {
  Ref function = s.global(k.R);
  return s.call(function, argument);
}

// v = R(argument)
void repair_into_v(Run& s, int line, PyObject* argument) {
  s.at(line);
  s.bind(k.v, repair(s, argument));
}

// f"got {name!r}", cut to its first `cut` characters when cut > 0
Ref got_repr(Run& s, Ref value, Py_ssize_t cut = 0) {
  Ref detail = s.concat(k.got, s.repr(value));
  return cut > 0 ? s.head(detail, cut) : static_cast<Ref&&>(detail);
}

// check(label, R(argument) == expected), and with again_for_detail
// check(label, R(argument) == expected, f"got {R(argument)!r}")
void expect_repaired(Run& s, int line, PyObject* label, PyObject* argument,
                     std::initializer_list<PyObject*> expected, bool again_for_detail = false) {
  s.at(line);
  Ref check = s.global(k.check);
  Ref result = repair(s, argument);
  Ref cond = s.compare(result, s.dict(expected), Py_EQ);
  if (!again_for_detail) {
    s.call(check, label, cond);
    return;
  }
  Ref detail = got_repr(s, repair(s, argument));
  s.call(check, label, cond, detail);
}

// check(label, v == expected(), f"got {v!r}")
template <class Expected>
void expect_v(Run& s, int line, PyObject* label, Expected expected) {
  s.at(line);
  Ref check = s.global(k.check);
  Ref v = s.global(k.v);
  Ref cond = s.compare(v, expected(), Py_EQ);
  Ref detail = got_repr(s, s.global(k.v));
  s.call(check, label, cond, detail);
}

// isinstance(fixed, dict) and "command" in fixed
Ref fixed_has_command(Run& s) {
  if (!s.is_dict(s.global(k.fixed))) return Ref::borrow(Py_False);
  return s.contains(s.global(k.fixed), k.key_command);
}

// isinstance(fixed, dict) and str(fixed.get("command", "")).startswith("date")
Ref fixed_command_is_date(Run& s) {
  if (!s.is_dict(s.global(k.fixed))) return Ref::borrow(Py_False);
  Ref command = s.str(s.method(s.global(k.fixed), k.get, k.key_command, k.empty_text));
  return s.method(command, k.startswith, k.prefix_date);
}

// (v or {}).get("script", "").startswith("return")
Ref script_is_return(Run& s) {
  Ref v = s.global(k.v);
  Ref holder = s.truth(v) ? static_cast<Ref&&>(v) : s.dict({});
  Ref script = s.method(holder, k.get, k.key_script, k.empty_text);
  return s.method(script, k.startswith, k.prefix_return);
}

}  // namespace

void args_repair(Run& s) {
  s.at(105);
  s.bind(k.R, s.from_import(k.agents_base, k.repair_json_args));

  expect_repaired(s, 107, k.label_b1, k.input_b1, {k.key_command, k.ls_la});

  s.at(109);
  s.bind(k.trunc, k.input_b2);
  s.at(110);
  Ref function = s.global(k.R);
  s.bind(k.fixed, s.call(function, s.global(k.trunc)));

  s.at(111);
  Ref check = s.global(k.check);
  Ref cond = fixed_has_command(s);
  Ref detail = got_repr(s, s.global(k.fixed), 120);
  s.call(check, k.label_b2, cond, detail);

  s.at(112);
  check = s.global(k.check);
  cond = fixed_command_is_date(s);
  detail = got_repr(s, s.global(k.fixed), 120);
  s.call(check, k.label_b3, cond, detail);

  repair_into_v(s, 114, k.input_b4);
  s.at(115);
  check = s.global(k.check);
  cond = script_is_return(s);
  detail = got_repr(s, s.global(k.v), 100);
  s.call(check, k.label_b4, cond, detail);

  expect_repaired(s, 117, k.label_b5, k.input_b5, {k.key_a, k.int1, k.key_b, k.int2});

  expect_repaired(s, 119, k.label_b6, k.input_b6, {k.key_a, k.int1}, true);

  repair_into_v(s, 121, k.input_b7);
  expect_v(s, 122, k.label_b7, [&s] {
    Ref inner = s.dict({k.key_b, s.list({k.int1, k.int2, k.x}).get()});
    return s.dict({k.key_a, inner.get()});
  });

  expect_repaired(s, 124, k.label_b8, k.input_b8, {k.key_a, k.x}, true);

  // B9: R("") is None and R(None) is None
  s.at(126);
  check = s.global(k.check);
  Ref empty = repair(s, k.empty_text);
  bool safe = empty.get() == Py_None;
  if (safe) safe = repair(s, Py_None).get() == Py_None;
  s.call(check, k.label_b9, Run::boolean(safe && !s.failed()));

  repair_into_v(s, 128, k.input_b10a);
  expect_v(s, 129, k.label_b10a, [&s] { return s.dict({k.key_cmd, k.abc}); });

  repair_into_v(s, 131, k.input_b10b);
  expect_v(s, 132, k.label_b10b, [&s] { return s.dict({k.key_cmd, k.abc_backslash}); });
}

}  // namespace vendrik
