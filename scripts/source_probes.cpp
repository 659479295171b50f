// Section C: the markers the fixes left in four host sources.
#include "constants.hpp"
#include "sections.hpp"

namespace vendrik {

namespace {

// name = open(path, encoding="utf-8").read()
void read_source(Run& s, int line, PyObject* name, PyObject* path) {
  s.at(line);
  s.bind(name, s.read_file(path, k.utf_8));
}

// text.count(probe) >= at_least
Ref count_at_least(Run& s, PyObject* text, PyObject* probe, PyObject* at_least) {
  return s.compare(s.method(s.global(text), k.count, probe), at_least, Py_GE);
}

// first in text and second in text
Ref contains_both(Run& s, PyObject* text, PyObject* first, PyObject* second) {
  Ref has_first = s.contains(s.global(text), first);
  if (has_first.get() != Py_True) return has_first;
  return s.contains(s.global(text), second);
}

// check(label, cond), the call on call_line and its condition on cond_line
template <class Cond>
void probe(Run& s, int call_line, int cond_line, PyObject* label, Cond cond) {
  s.at(call_line);
  Ref check = s.global(k.check);
  s.at(cond_line);
  Ref value = cond();
  s.at(call_line);
  s.call(check, label, value);
}

}  // namespace

void source_probes(Run& s) {
  read_source(s, 144, k.src, k.path_main_agent);
  probe(s, 145, 145, k.label_c1,
        [&s] { return count_at_least(s, k.src, k.probe_backup_rescue, k.int2); });
  probe(s, 146, 147, k.label_c2, [&s] {
    Ref marker = s.method(s.global(k.src), k.find, k.probe_backup_rescue);
    Ref explicit_only = s.method(s.global(k.src), k.find, k.probe_explicit_candidates);
    return s.compare(marker, explicit_only, Py_LT);
  });
  probe(s, 148, 148, k.label_c3,
        [&s] { return contains_both(s, k.src, k.probe_dedup_candidates, k.probe_seen_models); });
  probe(s, 149, 150, k.label_c4,
        [&s] { return count_at_least(s, k.src, k.probe_gateway_persistent, k.int2); });

  read_source(s, 152, k.src_llm, k.path_llm);
  probe(s, 153, 154, k.label_c5, [&s] {
    return contains_both(s, k.src_llm, k.probe_no_available_channel, k.probe_no_channel_available);
  });

  read_source(s, 156, k.src_base, k.path_base);
  probe(s, 157, 158, k.label_c6,
        [&s] { return contains_both(s, k.src_base, k.probe_repair_def, k.probe_repair_call); });
  probe(s, 159, 159, k.label_c7,
        [&s] { return count_at_least(s, k.src_base, k.probe_args_repair, k.int2); });

  read_source(s, 161, k.src_td, k.path_tool_dispatcher);
  probe(s, 162, 162, k.label_c8,
        [&s] { return count_at_least(s, k.src_td, k.probe_quoted_no_available_channel, k.int1); });
}

}  // namespace vendrik
