// The check harness: the counters, check, the banners and the summary.
#pragma once

#include "run.hpp"

namespace vendrik {

Task define_counters_and_check(Run& s, PyObject* module);  // script lines 41 and 44
// a banner, its lines' print calls at `lines`: three, or four for those that
// open with an empty line (all but section A's)
Task banner(Run& s, const Where* lines, int count, PyObject* title);
Task summary_and_exit(Run& s);  // script lines 182 to 186

}  // namespace vendrik
