// The check harness: the counters, check, the banners and the summary; and
// what the sections' tables of statements are written with.
#pragma once

#include "run.hpp"

#include <span>

namespace vendrik {

// A row of a section's table names a constant by its slot in `k`: the
// objects are made by the first run, the tables are written at compile time.
using Constant = PyObject* const*;

// from module import name [as bound]: the import, the name's lookup, the store
struct FromImport {
  Where import, from, store;
  Constant module, name, bound;
};

Task define_counters_and_check(Run& s, PyObject* module);  // script lines 41 and 44
// a banner, its lines' print calls at `lines`: three, or four for those that
// open with an empty line (all but section A's); then, for A and B, the
// from-import that follows it (script lines 57 and 105), in the same task
Task banner(Run& s, std::span<const Where> lines, PyObject* title,
            const FromImport* then = nullptr);
Task summary_and_exit(Run& s);  // script lines 182 to 186

}  // namespace vendrik
