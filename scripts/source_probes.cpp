// Section C: the markers the fixes left in four host sources.
#include "texts.hpp"
#include "harness.hpp"
#include "sections.hpp"

namespace vendrik {

// text.count(probe) >= at_least: text, count's call, the comparison
struct CountAt {
  Where text, call, compare;
};

// first in text and second in text: text, in, the test, text, in
struct BothAt {
  Where text, in, test, text2, in2;
};

namespace {

// name = open(path, encoding="utf-8").read(): the frame makes both calls,
// looks read up itself and stores the text; the suite hands it open, the
// path and the encoding
void read_source(Run& s, Where open, PyObject* path) { s.hand(open, process.open, path, k.utf_8); }

// the frame's call of count (it looks count up itself), its result taken
// for the comparison at the site after it
Task count_at_least(Run& s, CountAt at, PyObject* text, PyObject* probe, PyObject* at_least,
                    Ref& holds) {
  s.hand(at.call, s.global(at.text, text), probe);
  co_await s.at(at.compare);
  holds = s.compare(at.compare, s.returned(at.call), at_least, Py_GE);
}

// the second test only when the first holds, at a site of its own
Task contains_both(Run& s, BothAt at, PyObject* text, PyObject* first, PyObject* second,
                   Ref& both) {
  both = s.contains(at.in, s.global(at.text, text), first);
  co_await s.at(at.test);
  const bool holds = both.get() == Py_True;
  s.decide(holds);
  if (!holds) co_return;
  co_await s.at(at.in2);
  both = s.contains(at.in2, s.global(at.text2, text), second);
}

constexpr Where kBannerC[] = {sp::l140_call, sp::l141_call, sp::l142_call, sp::l143_call};

}  // namespace

Task source_probes(Run& s) {
  co_await banner(s, kBannerC, 4, k.title_c);

  co_await s.at(sp::l144_call);
  read_source(s, sp::l144_call, k.path_main_agent);
  // C1: check("C1 ...", src.count("v1.53.17-backup-rescue") >= 2)
  co_await s.at(sp::l145_check);
  Ref check = s.global(sp::l145_check, k.check);
  Ref cond;
  co_await count_at_least(s, {sp::l145_src, sp::l145_call, sp::l145_compare}, k.src,
                          k.probe_backup_rescue, k.int2, cond);
  s.call(sp::l145_call_2, check, k.label_c1, cond);
  // C2: check("C2 ...",
  //           src.find("v1.53.17-backup-rescue") < src.find("[v1.52.124] 显式标记才计入候选"))
  co_await s.at(sp::l146_check);
  check = s.global(sp::l146_check, k.check);
  co_await s.at(sp::l147_call);
  // each find the frame's (it looks find up itself), its result taken at the
  // site after it
  s.hand(sp::l147_call, s.global(sp::l147_src, k.src), k.probe_backup_rescue);
  co_await s.at(sp::l147_call_2);
  Ref marker = s.returned(sp::l147_call);
  s.hand(sp::l147_call_2, s.global(sp::l147_src_2, k.src), k.probe_explicit_candidates);
  co_await s.at(sp::l147_compare);
  Ref explicit_only = s.returned(sp::l147_call_2);
  cond = s.compare(sp::l147_compare, marker, explicit_only, Py_LT);
  co_await s.at(sp::l146_call);
  s.call(sp::l146_call, check, k.label_c2, cond);
  // C3: check("C3 ...", "_dedup_candidates" in src and "_seen_models" in src)
  co_await s.at(sp::l148_check);
  check = s.global(sp::l148_check, k.check);
  co_await contains_both(s, {sp::l148_src, sp::l148_in, sp::l148_if, sp::l148_src_2, sp::l148_in_2},
                         k.src, k.probe_dedup_candidates, k.probe_seen_models, cond);
  co_await s.at(sp::l148_call);
  s.call(sp::l148_call, check, k.label_c3, cond);
  // C4: check("C4 ...",
  //           src.count("v1.53.17-gateway-persistent") >= 2)
  co_await s.at(sp::l149_check);
  check = s.global(sp::l149_check, k.check);
  co_await s.at(sp::l150_call);
  co_await count_at_least(s, {sp::l150_src, sp::l150_call, sp::l150_compare}, k.src,
                          k.probe_gateway_persistent, k.int2, cond);
  co_await s.at(sp::l149_call);
  s.call(sp::l149_call, check, k.label_c4, cond);

  co_await s.at(sp::l152_call);
  read_source(s, sp::l152_call, k.path_llm);
  // C5: check("C5 ...",
  //           "no available channel" in src_llm and "no channel available" in src_llm)
  co_await s.at(sp::l153_check);
  check = s.global(sp::l153_check, k.check);
  co_await s.at(sp::l154_in);
  co_await contains_both(
      s, {sp::l154_src_llm, sp::l154_in, sp::l154_if, sp::l154_src_llm_2, sp::l154_in_2}, k.src_llm,
      k.probe_no_available_channel, k.probe_no_channel_available, cond);
  co_await s.at(sp::l153_call);
  s.call(sp::l153_call, check, k.label_c5, cond);

  co_await s.at(sp::l156_call);
  read_source(s, sp::l156_call, k.path_base);
  // C6: check("C6 ...",
  //           "def _repair_json_args" in src_base and "args = _repair_json_args(_raw_args)" in
  //           src_base)
  co_await s.at(sp::l157_check);
  check = s.global(sp::l157_check, k.check);
  co_await s.at(sp::l158_in);
  co_await contains_both(
      s, {sp::l158_src_base, sp::l158_in, sp::l158_if, sp::l158_src_base_2, sp::l158_in_2},
      k.src_base, k.probe_repair_def, k.probe_repair_call, cond);
  co_await s.at(sp::l157_call);
  s.call(sp::l157_call, check, k.label_c6, cond);
  // C7: check("C7 ...", src_base.count("v1.53.17-args-repair") >= 2)
  co_await s.at(sp::l159_check);
  check = s.global(sp::l159_check, k.check);
  co_await count_at_least(s, {sp::l159_src_base, sp::l159_call, sp::l159_compare}, k.src_base,
                          k.probe_args_repair, k.int2, cond);
  s.call(sp::l159_call_2, check, k.label_c7, cond);

  co_await s.at(sp::l161_call);
  read_source(s, sp::l161_call, k.path_tool_dispatcher);
  // C8: check("C8 ...", src_td.count('"no available channel"') >= 1)
  co_await s.at(sp::l162_check);
  check = s.global(sp::l162_check, k.check);
  co_await count_at_least(s, {sp::l162_src_td, sp::l162_call, sp::l162_compare}, k.src_td,
                          k.probe_quoted_no_available_channel, k.int1, cond);
  s.call(sp::l162_call_2, check, k.label_c8, cond);
}

}  // namespace vendrik
