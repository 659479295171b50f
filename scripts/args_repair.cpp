// Section B: damaged tool-call arguments through the host's repair function.
#include "harness.hpp"
#include "sections.hpp"
#include "texts.hpp"

#include <span>

namespace vendrik {

// check(label, R(argument) == expected) and, with `again`,
// check(label, R(argument) == expected, f"got {R(argument)!r}"):
// check, R, its call, the dictionary, the comparison, [R, its call, the
// repr, the detail,] the call of check
struct RepairedAt {
  Where check, r, call, dict, compare, r2, call2, repr, string, check_call;
};

// one key and value of the dictionary a repair result is compared with
struct Entry {
  Constant key = nullptr;
  Constant value = nullptr;
};

// A row of B's tables: check(label, R(argument) == {first[, second]}[, f"got {R(argument)!r}"])
struct Repaired {
  RepairedAt at;
  Constant label, argument;
  Entry first, second = {};  // the expected dictionary; second's key none for one entry
  bool again = false;        // the detail, R called again
};

// check(label, v == expected(), f"got {v!r}"): check, v, the comparison, v,
// the repr, the detail, the call
struct ExpectVAt {
  Where check, v, compare, v2, repr, string, call;
};

// A row of B's tables: v = R(argument), then check(label, v == {entry}, f"got {v!r}")
struct RepairedV {
  Where r, call;  // v = R(argument): R, its call
  Constant argument;
  ExpectVAt at;
  Where dict;  // the expected dictionary
  Entry entry;
  Constant label;
};

namespace {

// v = R(argument): R and its argument handed to the frame, which stores v
void repair_into_v(Run& s, Where r, Where call, PyObject* argument) {
  Ref function = s.global(r, k.R);
  s.hand(call, function, argument);
}

// f"got {value!r}", cut to its first `cut` characters when cut > 0
Ref got_repr(Run& s, Where repr, Where string, Ref value, Where cut_at = 0, Py_ssize_t cut = 0) {
  Ref detail = s.concat(string, k.got, s.repr(repr, value));
  return cut > 0 ? s.head(cut_at, detail, cut) : static_cast<Ref&&>(detail);
}

// The rows' statements in their order, in this one task: R's call handed
// to the frame at the statement's site, its result taken for the comparison
// where R's second call is handed on, the second's for the detail; then
// check's call
Task repaired(Run& s, std::span<const Repaired> rows) {
  for (const Repaired& row : rows) {
    const RepairedAt& at = row.at;
    co_await s.at(at.check);
    Ref check = s.global(at.check, k.check);
    s.hand(at.call, s.global(at.r, k.R), *row.argument);
    co_await s.at(at.dict);
    Ref result = s.returned(at.call);
    const Entry& first = row.first;
    const Entry& second = row.second;
    Ref expected = second.key == nullptr
                       ? s.dict(at.dict, {*first.key, *first.value})
                       : s.dict(at.dict, {*first.key, *first.value, *second.key, *second.value});
    Ref cond = s.compare(at.compare, result, expected, Py_EQ);
    result = Ref();  // the comparison's operand goes with it, as the script's does
    if (!row.again) {
      s.hand_check(at.check_call, check, *row.label, cond);
      continue;
    }
    s.hand(at.call2, s.global(at.r2, k.R), *row.argument);
    co_await s.at(at.repr);
    Ref detail = got_repr(s, at.repr, at.string, s.returned(at.call2));
    s.hand_check(at.check_call, check, *row.label, cond, detail);
  }
}

template <class Expected>
void expect_v(Run& s, ExpectVAt at, PyObject* label, Expected expected) {
  Ref check = s.global(at.check, k.check);
  Ref v = s.global(at.v, k.v);
  Ref cond = s.compare(at.compare, v, expected(), Py_EQ);
  Ref detail = got_repr(s, at.repr, at.string, s.global(at.v2, k.v));
  s.hand_check(at.call, check, label, cond, detail);
}

}  // namespace

Task args_repair(Run& s) {
  // script lines 101 to 105: the banner, then from agents.base import _repair_json_args as R
  static constexpr Where kBanner[] = {sp::l101_call, sp::l102_call, sp::l103_call, sp::l104_call};
  static constexpr FromImport kImport = {.import = sp::l105_import,
                                         .from = sp::l105_from,
                                         .store = sp::l105_store_R,
                                         .module = &k.agents_base,
                                         .name = &k.repair_json_args,
                                         .bound = &k.R};
  co_await banner(s, kBanner, k.title_b, &kImport);

  static constexpr Repaired kB1[] = {
      // script line 107
      {.at = {sp::l107_check, sp::l107_R, sp::l107_call, sp::l107_dict, sp::l107_compare, 0, 0, 0,
              0, sp::l107_call_2},
       .label = &k.label_b1,
       .argument = &k.input_b1,
       .first = {&k.key_command, &k.ls_la}},
  };
  co_await repaired(s, kB1);

  co_await s.at(sp::l109_store_trunc);
  s.bind(sp::l109_store_trunc, k.trunc, k.input_b2);
  // fixed = R(trunc)
  co_await s.at(sp::l110_call);
  Ref function = s.global(sp::l110_R, k.R);
  s.hand(sp::l110_call, function, s.global(sp::l110_trunc, k.trunc));

  // B2: check("B2 ...", isinstance(fixed, dict) and "command" in fixed, f"got {fixed!r}"[:120])
  co_await s.at(sp::l111_check);
  Ref check = s.global(sp::l111_check, k.check);
  // isinstance(fixed, dict) the frame's call, its result taken by the test
  s.hand(sp::l111_call, process.isinstance, s.global(sp::l111_fixed, k.fixed),
         reinterpret_cast<PyObject*>(&PyDict_Type));
  co_await s.at(sp::l111_if);
  bool holds = s.truth(sp::l111_if, s.returned(sp::l111_call));
  s.decide(holds);
  Ref cond = Ref::borrow(Py_False);
  if (holds) {
    co_await s.at(sp::l111_in);
    cond = s.contains(sp::l111_in, s.global(sp::l111_fixed_2, k.fixed), k.key_command);
  }
  co_await s.at(sp::l111_call_2);
  Ref detail = got_repr(s, sp::l111_repr, sp::l111_string, s.global(sp::l111_fixed_3, k.fixed),
                        sp::l111_item, 120);
  s.hand_check(sp::l111_call_2, check, k.label_b2, cond, detail);

  // B3: check("B3 ...", isinstance(fixed, dict) and
  //     str(fixed.get("command", "")).startswith("date"), f"got {fixed!r}"[:120])
  co_await s.at(sp::l112_check);
  check = s.global(sp::l112_check, k.check);
  s.hand(sp::l112_call, process.isinstance, s.global(sp::l112_fixed, k.fixed),
         reinterpret_cast<PyObject*>(&PyDict_Type));
  co_await s.at(sp::l112_if);
  holds = s.truth(sp::l112_if, s.returned(sp::l112_call));
  s.decide(holds);
  cond = Ref::borrow(Py_False);
  if (holds) {
    co_await s.at(sp::l112_call_4);
    // the frame's calls: str, the dictionary get is looked up on, get's
    // arguments, startswith's; the result taken where the detail begins
    s.hand(sp::l112_call_4, reinterpret_cast<PyObject*>(&PyUnicode_Type),
           s.global(sp::l112_fixed_2, k.fixed), k.key_command, k.empty_text, k.prefix_date);
    co_await s.at(sp::l112_fixed_3);
    cond = s.returned(sp::l112_call_4);
  }
  co_await s.at(sp::l112_call_5);
  detail = got_repr(s, sp::l112_repr, sp::l112_string, s.global(sp::l112_fixed_3, k.fixed),
                    sp::l112_item, 120);
  s.hand_check(sp::l112_call_5, check, k.label_b3, cond, detail);

  co_await s.at(sp::l114_call);
  repair_into_v(s, sp::l114_R, sp::l114_call, k.input_b4);
  // B4: check("B4 ...", (v or {}).get("script", "").startswith("return"), f"got {v!r}"[:100])
  co_await s.at(sp::l115_check);
  check = s.global(sp::l115_check, k.check);
  Ref v = s.global(sp::l115_v, k.v);
  co_await s.at(sp::l115_if);
  holds = s.truth(sp::l115_bool, v);
  s.decide(holds);
  Ref holder = static_cast<Ref&&>(v);
  if (!holds) {
    co_await s.at(sp::l115_dict);
    holder = s.dict(sp::l115_dict, {});
  }
  co_await s.at(sp::l115_call_3);
  // the frame's calls: what get is looked up on, get's arguments,
  // startswith's; the result taken where the detail begins
  s.hand(sp::l115_call_3, holder, k.key_script, k.empty_text, k.prefix_return);
  holder = Ref();  // the frame's stack holds it until get's call returns
  co_await s.at(sp::l115_v_2);
  cond = s.returned(sp::l115_call_2);
  detail =
      got_repr(s, sp::l115_repr, sp::l115_string, s.global(sp::l115_v_2, k.v), sp::l115_item, 100);
  s.hand_check(sp::l115_call_3, check, k.label_b4, cond, detail);

  static constexpr Repaired kB5B6[] = {
      // script line 117
      {.at = {sp::l117_check, sp::l117_R, sp::l117_call, sp::l117_dict, sp::l117_compare, 0, 0, 0,
              0, sp::l117_call_2},
       .label = &k.label_b5,
       .argument = &k.input_b5,
       .first = {&k.key_a, &k.int1},
       .second = {&k.key_b, &k.int2}},
      // script line 119
      {.at = {sp::l119_check, sp::l119_R, sp::l119_call, sp::l119_dict, sp::l119_compare,
              sp::l119_R_2, sp::l119_call_2, sp::l119_repr, sp::l119_string, sp::l119_call_3},
       .label = &k.label_b6,
       .argument = &k.input_b6,
       .first = {&k.key_a, &k.int1},
       .again = true},
  };
  co_await repaired(s, kB5B6);

  co_await s.at(sp::l121_call);
  repair_into_v(s, sp::l121_R, sp::l121_call, k.input_b7);
  co_await s.at(sp::l122_check);
  expect_v(s,
           {sp::l122_check, sp::l122_v, sp::l122_compare, sp::l122_v_2, sp::l122_repr,
            sp::l122_string, sp::l122_call},
           k.label_b7, [&s] {
             Ref items = s.list(sp::l122_list, {k.int1, k.int2, k.x});
             Ref inner = s.dict(sp::l122_dict, {k.key_b, items.get()});
             return s.dict(sp::l122_dict_2, {k.key_a, inner.get()});
           });

  static constexpr Repaired kB8[] = {
      // script line 124
      {.at = {sp::l124_check, sp::l124_R, sp::l124_call, sp::l124_dict, sp::l124_compare,
              sp::l124_R_2, sp::l124_call_2, sp::l124_repr, sp::l124_string, sp::l124_call_3},
       .label = &k.label_b8,
       .argument = &k.input_b8,
       .first = {&k.key_a, &k.x},
       .again = true},
  };
  co_await repaired(s, kB8);

  // B9: check("B9 ...", R("") is None and R(None) is None)
  co_await s.at(sp::l126_check);
  check = s.global(sp::l126_check, k.check);
  // each result taken where its test stands
  s.hand(sp::l126_call, s.global(sp::l126_R, k.R), k.empty_text);
  co_await s.at(sp::l126_is);
  bool safe = s.returned(sp::l126_call).get() == Py_None;
  s.decide(safe);
  if (safe) {
    co_await s.at(sp::l126_call_2);
    s.hand(sp::l126_call_2, s.global(sp::l126_R_2, k.R), Py_None);
    co_await s.at(sp::l126_is_2);
    safe = s.returned(sp::l126_call_2).get() == Py_None;
  }
  co_await s.at(sp::l126_call_3);
  s.hand_check(sp::l126_call_3, check, k.label_b9, Run::boolean(safe && !s.failed()));

  static constexpr RepairedV kB10[] = {
      // script lines 128 and 129
      {.r = sp::l128_R,
       .call = sp::l128_call,
       .argument = &k.input_b10a,
       .at = {sp::l129_check, sp::l129_v, sp::l129_compare, sp::l129_v_2, sp::l129_repr,
              sp::l129_string, sp::l129_call},
       .dict = sp::l129_dict,
       .entry = {&k.key_cmd, &k.abc},
       .label = &k.label_b10a},
      // script lines 131 and 132
      {.r = sp::l131_R,
       .call = sp::l131_call,
       .argument = &k.input_b10b,
       .at = {sp::l132_check, sp::l132_v, sp::l132_compare, sp::l132_v_2, sp::l132_repr,
              sp::l132_string, sp::l132_call},
       .dict = sp::l132_dict,
       .entry = {&k.key_cmd, &k.abc_backslash},
       .label = &k.label_b10b},
  };
  // the section's last statements: their loop in the section's own task
  for (const RepairedV& row : kB10) {
    co_await s.at(row.call);
    repair_into_v(s, row.r, row.call, *row.argument);
    co_await s.at(row.at.check);
    expect_v(s, row.at, *row.label, [&s, &row] {
      return s.dict(row.dict, {*row.entry.key, *row.entry.value});
    });
  }
}

}  // namespace vendrik
