// Section C: the markers the fixes left in four host sources.
#include "harness.hpp"
#include "sections.hpp"
#include "texts.hpp"

#include <span>

namespace vendrik {

// text.count(probe) >= at_least: text, count's call, the comparison
struct CountAt {
  Where text, call, compare;
};

// first in text and second in text: text, in, the test, text, in, and
// where the two ways meet before check's call
struct BothAt {
  Where text, in, test, text2, in2, join;
};

// A row of C's tables: check(label, <probe of a source>), the probe a count
// (text.count(first) >= at_least) or two tests (first in text and second in
// text)
struct Probe {
  Where check;         // check's lookup, where the statement begins
  CountAt count = {};  // a count's spans
  BothAt both = {};    // the two tests' spans
  Constant text;       // the source's global name
  // a count's threshold (none for the two tests, which test first and second)
  Constant first, second = nullptr, at_least = nullptr;
  Where call;  // check's call
  Constant label;
};

namespace {

// name = open(path, encoding="utf-8").read(): the frame makes both calls,
// looks read up itself and stores the text; the suite hands it open, the
// path and the encoding
void read_source(Run& s, Where open, PyObject* path) { s.hand(open, process.open, path, k.utf_8); }

// The rows' statements in their order, in this one task. Each waits where
// the frame makes each part of it: a statement over two lines at its second
// line's site and where check's call stands; a span that is no site of the
// frame's code (a one-line statement's) goes on at once.
Task probes(Run& s, std::span<const Probe> rows) {
  for (const Probe& row : rows) {
    co_await s.at(row.check);
    Ref check = s.global(row.check, k.check);
    Ref cond;
    if (row.at_least != nullptr) {  // a count
      // the frame's call of count (it looks count up itself), its result
      // taken for the comparison at the site after it
      const CountAt& at = row.count;
      co_await s.at(at.call);
      s.hand(at.call, s.global(at.text, *row.text), *row.first);
      co_await s.at(at.compare);
      cond = s.compare(at.compare, s.returned(at.call), *row.at_least, Py_GE);
    } else {
      // the second test only when the first holds, at a site of its own
      const BothAt& at = row.both;
      co_await s.at(at.in);
      cond = s.contains(at.in, s.global(at.text, *row.text), *row.first);
      co_await s.at(at.test);
      const bool holds = cond.get() == Py_True;
      s.decide(holds);
      if (holds) {
        co_await s.at(at.in2);
        cond = s.contains(at.in2, s.global(at.text2, *row.text), *row.second);
      }
      co_await s.at(at.join);
    }
    // check's call, the frame's, after the comparison's site or the join
    s.hand_check(row.call, check, *row.label, cond);
  }
}

}  // namespace

Task source_probes(Run& s) {
  static constexpr Where kBanner[] = {sp::l140_call, sp::l141_call, sp::l142_call, sp::l143_call};
  co_await banner(s, kBanner, k.title_c);

  co_await s.at(sp::l144_call);
  read_source(s, sp::l144_call, k.path_main_agent);
  static constexpr Probe kC1[] = {
      // script line 145: src.count("v1.53.17-backup-rescue") >= 2
      {.check = sp::l145_check,
       .count = {sp::l145_src, sp::l145_call, sp::l145_compare},
       .text = &k.src,
       .first = &k.probe_backup_rescue,
       .at_least = &k.int2,
       .call = sp::l145_call_2,
       .label = &k.label_c1},
  };
  co_await probes(s, kC1);
  // C2: check("C2 ...",
  //           src.find("v1.53.17-backup-rescue") < src.find("[v1.52.124] 显式标记才计入候选"))
  {  // its values go with the statement, as the script's do
    co_await s.at(sp::l146_check);
    Ref check = s.global(sp::l146_check, k.check);
    co_await s.at(sp::l147_call);
    // each find the frame's (it looks find up itself), its result taken at the
    // site after it
    s.hand(sp::l147_call, s.global(sp::l147_src, k.src), k.probe_backup_rescue);
    co_await s.at(sp::l147_call_2);
    Ref marker = s.returned(sp::l147_call);
    s.hand(sp::l147_call_2, s.global(sp::l147_src_2, k.src), k.probe_explicit_candidates);
    co_await s.at(sp::l147_compare);
    Ref explicit_only = s.returned(sp::l147_call_2);
    Ref cond = s.compare(sp::l147_compare, marker, explicit_only, Py_LT);
    s.hand_check(sp::l146_call, check, k.label_c2, cond);
  }
  static constexpr Probe kC3C4[] = {
      // script line 148: "_dedup_candidates" in src and "_seen_models" in src
      {.check = sp::l148_check,
       .both = {sp::l148_src, sp::l148_in, sp::l148_if, sp::l148_src_2, sp::l148_in_2,
                sp::l148_call},
       .text = &k.src,
       .first = &k.probe_dedup_candidates,
       .second = &k.probe_seen_models,
       .call = sp::l148_call,
       .label = &k.label_c3},
      // script lines 149 and 150: src.count("v1.53.17-gateway-persistent") >= 2
      {.check = sp::l149_check,
       .count = {sp::l150_src, sp::l150_call, sp::l150_compare},
       .text = &k.src,
       .first = &k.probe_gateway_persistent,
       .at_least = &k.int2,
       .call = sp::l149_call,
       .label = &k.label_c4},
  };
  co_await probes(s, kC3C4);

  co_await s.at(sp::l152_call);
  read_source(s, sp::l152_call, k.path_llm);
  static constexpr Probe kC5[] = {
      // script lines 153 and 154:
      // "no available channel" in src_llm and "no channel available" in src_llm
      {.check = sp::l153_check,
       .both = {sp::l154_src_llm, sp::l154_in, sp::l154_if, sp::l154_src_llm_2, sp::l154_in_2,
                sp::l154_start},
       .text = &k.src_llm,
       .first = &k.probe_no_available_channel,
       .second = &k.probe_no_channel_available,
       .call = sp::l153_call,
       .label = &k.label_c5},
  };
  co_await probes(s, kC5);

  co_await s.at(sp::l156_call);
  read_source(s, sp::l156_call, k.path_base);
  static constexpr Probe kC6C7[] = {
      // script lines 157 and 158: "def _repair_json_args" in src_base and
      // "args = _repair_json_args(_raw_args)" in src_base
      {.check = sp::l157_check,
       .both = {sp::l158_src_base, sp::l158_in, sp::l158_if, sp::l158_src_base_2, sp::l158_in_2,
                sp::l158_start},
       .text = &k.src_base,
       .first = &k.probe_repair_def,
       .second = &k.probe_repair_call,
       .call = sp::l157_call,
       .label = &k.label_c6},
      // script line 159: src_base.count("v1.53.17-args-repair") >= 2
      {.check = sp::l159_check,
       .count = {sp::l159_src_base, sp::l159_call, sp::l159_compare},
       .text = &k.src_base,
       .first = &k.probe_args_repair,
       .at_least = &k.int2,
       .call = sp::l159_call_2,
       .label = &k.label_c7},
  };
  co_await probes(s, kC6C7);

  co_await s.at(sp::l161_call);
  read_source(s, sp::l161_call, k.path_tool_dispatcher);
  static constexpr Probe kC8[] = {
      // script line 162: src_td.count('"no available channel"') >= 1
      {.check = sp::l162_check,
       .count = {sp::l162_src_td, sp::l162_call, sp::l162_compare},
       .text = &k.src_td,
       .first = &k.probe_quoted_no_available_channel,
       .at_least = &k.int1,
       .call = sp::l162_call_2,
       .label = &k.label_c8},
  };
  co_await probes(s, kC8);
}

}  // namespace vendrik
