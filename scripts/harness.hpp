// The check harness: the counters, check, the banners and the summary.
#pragma once

#include "frame.hpp"

namespace vendrik {

void bind_counters(Run& s);                   // script line 41
void define_check(Run& s, PyObject* module);  // script line 44
// a banner from first_line on; all but section A's open with an empty line
void banner(Run& s, int first_line, PyObject* title, bool empty_line_first);
void summary_and_exit(Run& s);  // script lines 182 to 186

}  // namespace vendrik
