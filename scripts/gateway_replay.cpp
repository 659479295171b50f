// Section A: the recorded gateway errors through the host's classifier.
#include "constants.hpp"
#include "sections.hpp"

namespace vendrik {

namespace {

// r = C(text)
void classify(Run& s, int line, PyObject* text) {
  s.at(line);
  Ref classifier = s.global(k.C);
  s.bind(k.r, s.call(classifier, text));
}

// check(label, r == verdict, f"got {r}"), the call on one line and its
// arguments on another
void expect_verdict(Run& s, int call_line, int argument_line, PyObject* label, PyObject* verdict) {
  s.at(call_line);
  Ref check = s.global(k.check);
  s.at(argument_line);
  Ref cond = s.compare(s.global(k.r), verdict, Py_EQ);
  Ref detail = s.concat(k.got, s.text(s.global(k.r)));
  s.at(call_line);
  s.call(check, label, cond, detail);
}

// r[index] is True
bool item_is_true(Run& s, PyObject* index) {
  Ref item = s.item(s.global(k.r), index);
  return item.get() == Py_True;
}

// check(label, <cond>, f"got {r}") with the condition worked out already
void expect_flags(Run& s, const Ref& check, PyObject* label, bool cond) {
  Ref detail = s.concat(k.got, s.text(s.global(k.r)));
  s.call(check, label, Run::boolean(cond), detail);
}

}  // namespace

void gateway_replay(Run& s) {
  s.at(57);
  s.bind(k.MainAgent, s.from_import(k.agents_main_agent, k.MainAgent));
  s.at(59);
  s.bind(k.C, s.attr(s.global(k.MainAgent), k.classify_llm_error));
  s.at(62);
  s.bind(k.err_ph, k.input_a1);

  s.at(66);
  Ref classifier = s.global(k.C);
  s.bind(k.r, s.call(classifier, s.global(k.err_ph)));
  expect_verdict(s, 67, 68, k.label_a1, k.verdict_persistent);

  classify(s, 70, k.input_a2);
  expect_verdict(s, 71, 72, k.label_a2, k.verdict_persistent);

  classify(s, 74, k.input_a3);
  expect_verdict(s, 75, 75, k.label_a3, k.verdict_persistent);

  classify(s, 77, k.input_a4);
  expect_verdict(s, 78, 78, k.label_a4, k.verdict_persistent);

  // A5: r[0] is True and r[2] is True
  classify(s, 81, k.input_a5);
  s.at(82);
  Ref check = s.global(k.check);
  bool cond = item_is_true(s, k.int0) && item_is_true(s, k.int2);
  expect_flags(s, check, k.label_a5, cond);

  classify(s, 83, k.input_a6);
  expect_verdict(s, 84, 84, k.label_a6, k.verdict_rate_limit);

  classify(s, 86, k.input_a7);
  expect_verdict(s, 87, 87, k.label_a7, k.verdict_persistent);

  classify(s, 89, k.input_a8);
  expect_verdict(s, 90, 91, k.label_a8, k.verdict_transient);

  // A9: r[0] is True
  classify(s, 92, k.input_a9);
  s.at(93);
  check = s.global(k.check);
  cond = item_is_true(s, k.int0);
  expect_flags(s, check, k.label_a9, cond);

  classify(s, 95, k.input_a10);
  expect_verdict(s, 96, 96, k.label_a10, k.verdict_persistent);

  classify(s, 98, k.input_a11);
  expect_verdict(s, 99, 99, k.label_a11, k.verdict_transient);
}

}  // namespace vendrik
