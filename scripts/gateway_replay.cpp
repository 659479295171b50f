// Section A: the recorded gateway errors through the host's classifier.
#include "harness.hpp"
#include "sections.hpp"
#include "texts.hpp"

#include <span>

namespace vendrik {

// r = C(text): C, the call
struct ClassifyAt {
  // Every call fills these by position in braces, and both are the same type, so a swapped pair
  // would compile and put the lookup and the call at each other's sites.
  Where c, call;
};

// check(label, <condition on r>, f"got {r}"): check, r, the condition, r
// again, its field, the detail, the call
struct CheckAt {
  // Also filled by position: r serves the comparison and r2 the second read of r for the detail,
  // so the order here must match the braces in gateway_replay.
  Where check, r, cond, r2, format, string, call;
};

// r = C(text), then check(label, r == verdict, f"got {r}"): a row of A's
// tables, one a case whose verdict is compared whole
struct Verdict {
  ClassifyAt classify;
  Constant text = nullptr;  // the text C is given, where it is a constant
  Where err_ph = kNowhere;  // A1: where the global err_ph, C's text, is looked up after C
  CheckAt check;
  Constant label, verdict;
};

namespace {

// C, then its text, handed to the frame, which calls C and stores r
void classify(Run& s, ClassifyAt at, Constant text, Where err_ph = kNowhere) {
  Ref classifier = s.global(at.c, k.C);
  if (err_ph != kNowhere) {
    s.hand(at.call, classifier, s.global(err_ph, k.err_ph));
    return;
  }
  s.hand(at.call, classifier, *text);  // the frame calls and stores r
}

// The rows' statements in their order, in this one task: each row's
// waits stand where the frame makes each part of its statement (a span that
// is no site of the frame's code goes on at once).
Task verdicts(Run& s, std::span<const Verdict> rows) {
  for (const Verdict& row : rows) {
    co_await s.at(row.classify.call);
    classify(s, row.classify, row.text, row.err_ph);
    const CheckAt& at = row.check;
    co_await s.at(at.check);
    Ref check = s.global(at.check, k.check);
    co_await s.at(at.cond);
    Ref cond = s.compare(at.cond, s.global(at.r, k.r), *row.verdict, Py_EQ);
    // a two-line call's detail at a site of its own, where check's call is handed
    co_await s.at(at.string);
    Ref detail = s.concat(at.string, k.got, s.text(at.format, s.global(at.r2, k.r)));
    s.hand_check(at.call, check, *row.label, cond, detail);
  }
}

// r[index] is True
bool item_is_true(Run& s, Where r, Where item, PyObject* index) {
  // An identity test, not equality: an item of 1 equals True in Python but gives false here.
  return s.item(item, s.global(r, k.r), index).get() == Py_True;
}

}  // namespace

Task gateway_replay(Run& s) {
  // script lines 54 to 57: the banner, then from agents.main_agent import MainAgent
  static constexpr Where kBanner[] = {sp::l54_call, sp::l55_call, sp::l56_call};
  static constexpr FromImport kImport = {.import = sp::l57_import,
                                         .from = sp::l57_from,
                                         .store = sp::l57_store_MainAgent,
                                         .module = &k.agents_main_agent,
                                         .name = &k.MainAgent,
                                         .bound = &k.MainAgent};
  co_await banner(s, kBanner, k.title_a, &kImport);

  // C = MainAgent._classify_llm_error
  co_await s.at(sp::l59_MainAgent);
  s.bind(sp::l59_store_C, k.C,
         s.attr(sp::l59_dot__classify_llm_error, s.global(sp::l59_MainAgent, k.MainAgent),
                k.classify_llm_error));
  co_await s.at(sp::l62_store_err_ph);
  s.bind(sp::l62_store_err_ph, k.err_ph, k.input_a1);

  static constexpr Verdict kA1toA4[] = {
      // script lines 66 to 68: r = C(err_ph), the incident's text
      {.classify = {sp::l66_C, sp::l66_call},
       .err_ph = sp::l66_err_ph,
       .check = {sp::l67_check, sp::l68_r, sp::l68_compare, sp::l68_r_2, sp::l68_format,
                 sp::l68_string, sp::l67_call},
       .label = &k.label_a1,
       .verdict = &k.verdict_persistent},
      // script lines 70 to 72
      {.classify = {sp::l70_C, sp::l70_call},
       .text = &k.input_a2,
       .check = {sp::l71_check, sp::l72_r, sp::l72_compare, sp::l72_r_2, sp::l72_format,
                 sp::l72_string, sp::l71_call},
       .label = &k.label_a2,
       .verdict = &k.verdict_persistent},
      // script lines 74 and 75
      {.classify = {sp::l74_C, sp::l74_call},
       .text = &k.input_a3,
       .check = {sp::l75_check, sp::l75_r, sp::l75_compare, sp::l75_r_2, sp::l75_format,
                 sp::l75_string, sp::l75_call},
       .label = &k.label_a3,
       .verdict = &k.verdict_persistent},
      // script lines 77 and 78
      {.classify = {sp::l77_C, sp::l77_call},
       .text = &k.input_a4,
       .check = {sp::l78_check, sp::l78_r, sp::l78_compare, sp::l78_r_2, sp::l78_format,
                 sp::l78_string, sp::l78_call},
       .label = &k.label_a4,
       .verdict = &k.verdict_persistent},
  };
  co_await verdicts(s, kA1toA4);

  // A5: check("A5 ...", r[0] is True and r[2] is True, f"got {r}")
  co_await s.at(sp::l81_call);
  classify(s, {sp::l81_C, sp::l81_call}, &k.input_a5);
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
  s.hand_check(sp::l82_call, check, k.label_a5, Run::boolean(cond), detail);

  static constexpr Verdict kA6toA8[] = {
      // script lines 83 and 84
      {.classify = {sp::l83_C, sp::l83_call},
       .text = &k.input_a6,
       .check = {sp::l84_check, sp::l84_r, sp::l84_compare, sp::l84_r_2, sp::l84_format,
                 sp::l84_string, sp::l84_call},
       .label = &k.label_a6,
       .verdict = &k.verdict_rate_limit},
      // script lines 86 and 87
      {.classify = {sp::l86_C, sp::l86_call},
       .text = &k.input_a7,
       .check = {sp::l87_check, sp::l87_r, sp::l87_compare, sp::l87_r_2, sp::l87_format,
                 sp::l87_string, sp::l87_call},
       .label = &k.label_a7,
       .verdict = &k.verdict_persistent},
      // script lines 89 to 91
      {.classify = {sp::l89_C, sp::l89_call},
       .text = &k.input_a8,
       .check = {sp::l90_check, sp::l91_r, sp::l91_compare, sp::l91_r_2, sp::l91_format,
                 sp::l91_string, sp::l90_call},
       .label = &k.label_a8,
       .verdict = &k.verdict_transient},
  };
  co_await verdicts(s, kA6toA8);

  // A9: check("A9 ...", r[0] is True, f"got {r}")
  co_await s.at(sp::l92_call);
  classify(s, {sp::l92_C, sp::l92_call}, &k.input_a9);
  co_await s.at(sp::l93_check);
  check = s.global(sp::l93_check, k.check);
  cond = item_is_true(s, sp::l93_r, sp::l93_item, k.int0);
  detail = s.concat(sp::l93_string, k.got, s.text(sp::l93_format, s.global(sp::l93_r_2, k.r)));
  s.hand_check(sp::l93_call, check, k.label_a9, Run::boolean(cond), detail);

  static constexpr Verdict kA10toA11[] = {
      // script lines 95 and 96
      {.classify = {sp::l95_C, sp::l95_call},
       .text = &k.input_a10,
       .check = {sp::l96_check, sp::l96_r, sp::l96_compare, sp::l96_r_2, sp::l96_format,
                 sp::l96_string, sp::l96_call},
       .label = &k.label_a10,
       .verdict = &k.verdict_persistent},
      // script lines 98 and 99
      {.classify = {sp::l98_C, sp::l98_call},
       .text = &k.input_a11,
       .check = {sp::l99_check, sp::l99_r, sp::l99_compare, sp::l99_r_2, sp::l99_format,
                 sp::l99_string, sp::l99_call},
       .label = &k.label_a11,
       .verdict = &k.verdict_transient},
  };
  co_await verdicts(s, kA10toA11);
}

}  // namespace vendrik
