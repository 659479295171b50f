// Section A: the recorded gateway errors through the host's classifier.
#include "texts.hpp"
#include "harness.hpp"
#include "sections.hpp"

namespace vendrik {

// r = C(text): C, the call, r
struct ClassifyAt {
  Where c, call;
};

// check(label, <condition on r>, f"got {r}"): check, r, the condition, r
// again, its field, the detail, the call
struct CheckAt {
  Where check, r, cond, r2, format, string, call;
};

namespace {

void classify(Run& s, ClassifyAt at, PyObject* text) {
  Ref classifier = s.global(at.c, k.C);
  s.hand(at.call, classifier, text);  // the frame calls and stores r
}

// check(label, r == verdict, f"got {r}")
Task expect_verdict(Run& s, CheckAt at, PyObject* label, PyObject* verdict) {
  co_await s.at(at.check);
  Ref check = s.global(at.check, k.check);
  co_await s.at(at.cond);
  Ref cond = s.compare(at.cond, s.global(at.r, k.r), verdict, Py_EQ);
  Ref detail = s.concat(at.string, k.got, s.text(at.format, s.global(at.r2, k.r)));
  co_await s.at(at.call);
  s.call(at.call, check, label, cond, detail);
}

// r[index] is True
bool item_is_true(Run& s, Where r, Where item, PyObject* index) {
  return s.item(item, s.global(r, k.r), index).get() == Py_True;
}

constexpr Where kBannerA[] = {sp::l54_call, sp::l55_call, sp::l56_call};

}  // namespace

Task gateway_replay(Run& s) {
  co_await banner(s, kBannerA, 3, k.title_a);

  // from agents.main_agent import MainAgent
  co_await s.at(sp::l57_import);
  if (!s.frame_imports()) {
    s.bind(sp::l57_store_MainAgent, k.MainAgent,
           s.from_import(sp::l57_import, sp::l57_from, k.agents_main_agent, k.MainAgent));
  }
  // C = MainAgent._classify_llm_error
  co_await s.at(sp::l59_MainAgent);
  s.bind(sp::l59_store_C, k.C,
         s.attr(sp::l59_dot__classify_llm_error, s.global(sp::l59_MainAgent, k.MainAgent),
                k.classify_llm_error));
  co_await s.at(sp::l62_store_err_ph);
  s.bind(sp::l62_store_err_ph, k.err_ph, k.input_a1);

  // A1: r = C(err_ph)
  co_await s.at(sp::l66_call);
  Ref classifier = s.global(sp::l66_C, k.C);
  s.hand(sp::l66_call, classifier, s.global(sp::l66_err_ph, k.err_ph));
  co_await expect_verdict(s,
                          {sp::l67_check, sp::l68_r, sp::l68_compare, sp::l68_r_2, sp::l68_format,
                           sp::l68_string, sp::l67_call},
                          k.label_a1, k.verdict_persistent);

  co_await s.at(sp::l70_call);
  classify(s, {sp::l70_C, sp::l70_call}, k.input_a2);
  co_await expect_verdict(s,
                          {sp::l71_check, sp::l72_r, sp::l72_compare, sp::l72_r_2, sp::l72_format,
                           sp::l72_string, sp::l71_call},
                          k.label_a2, k.verdict_persistent);

  co_await s.at(sp::l74_call);
  classify(s, {sp::l74_C, sp::l74_call}, k.input_a3);
  co_await expect_verdict(s,
                          {sp::l75_check, sp::l75_r, sp::l75_compare, sp::l75_r_2, sp::l75_format,
                           sp::l75_string, sp::l75_call},
                          k.label_a3, k.verdict_persistent);

  co_await s.at(sp::l77_call);
  classify(s, {sp::l77_C, sp::l77_call}, k.input_a4);
  co_await expect_verdict(s,
                          {sp::l78_check, sp::l78_r, sp::l78_compare, sp::l78_r_2, sp::l78_format,
                           sp::l78_string, sp::l78_call},
                          k.label_a4, k.verdict_persistent);

  // A5: check("A5 ...", r[0] is True and r[2] is True, f"got {r}")
  co_await s.at(sp::l81_call);
  classify(s, {sp::l81_C, sp::l81_call}, k.input_a5);
  co_await s.at(sp::l82_check);
  Ref check = s.global(sp::l82_check, k.check);
  bool cond = item_is_true(s, sp::l82_r, sp::l82_item, k.int0);
  co_await s.at(sp::l82_if);
  s.decide(cond);
  if (cond) {
    co_await s.at(sp::l82_is_2);
    cond = item_is_true(s, sp::l82_r_2, sp::l82_item_2, k.int2);
  }
  co_await s.at(sp::l82_call);
  Ref detail = s.concat(sp::l82_string, k.got, s.text(sp::l82_format, s.global(sp::l82_r_3, k.r)));
  s.call(sp::l82_call, check, k.label_a5, Run::boolean(cond), detail);

  co_await s.at(sp::l83_call);
  classify(s, {sp::l83_C, sp::l83_call}, k.input_a6);
  co_await expect_verdict(s,
                          {sp::l84_check, sp::l84_r, sp::l84_compare, sp::l84_r_2, sp::l84_format,
                           sp::l84_string, sp::l84_call},
                          k.label_a6, k.verdict_rate_limit);

  co_await s.at(sp::l86_call);
  classify(s, {sp::l86_C, sp::l86_call}, k.input_a7);
  co_await expect_verdict(s,
                          {sp::l87_check, sp::l87_r, sp::l87_compare, sp::l87_r_2, sp::l87_format,
                           sp::l87_string, sp::l87_call},
                          k.label_a7, k.verdict_persistent);

  co_await s.at(sp::l89_call);
  classify(s, {sp::l89_C, sp::l89_call}, k.input_a8);
  co_await expect_verdict(s,
                          {sp::l90_check, sp::l91_r, sp::l91_compare, sp::l91_r_2, sp::l91_format,
                           sp::l91_string, sp::l90_call},
                          k.label_a8, k.verdict_transient);

  // A9: check("A9 ...", r[0] is True, f"got {r}")
  co_await s.at(sp::l92_call);
  classify(s, {sp::l92_C, sp::l92_call}, k.input_a9);
  co_await s.at(sp::l93_check);
  check = s.global(sp::l93_check, k.check);
  cond = item_is_true(s, sp::l93_r, sp::l93_item, k.int0);
  detail = s.concat(sp::l93_string, k.got, s.text(sp::l93_format, s.global(sp::l93_r_2, k.r)));
  s.call(sp::l93_call, check, k.label_a9, Run::boolean(cond), detail);

  co_await s.at(sp::l95_call);
  classify(s, {sp::l95_C, sp::l95_call}, k.input_a10);
  co_await expect_verdict(s,
                          {sp::l96_check, sp::l96_r, sp::l96_compare, sp::l96_r_2, sp::l96_format,
                           sp::l96_string, sp::l96_call},
                          k.label_a10, k.verdict_persistent);

  co_await s.at(sp::l98_call);
  classify(s, {sp::l98_C, sp::l98_call}, k.input_a11);
  co_await expect_verdict(s,
                          {sp::l99_check, sp::l99_r, sp::l99_compare, sp::l99_r_2, sp::l99_format,
                           sp::l99_string, sp::l99_call},
                          k.label_a11, k.verdict_transient);
}

}  // namespace vendrik
