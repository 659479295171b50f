// The four regression sections, each its banner and the stretch of the
// suite body after it.
#pragma once

#include "run.hpp"

namespace vendrik {

Task gateway_replay(Run& s);  // A: script lines 54 to 99
Task args_repair(Run& s);     // B: script lines 101 to 132
Task source_probes(Run& s);   // C: script lines 140 to 162
Task compile_gate(Run& s);    // D: script lines 164 to 180

}  // namespace vendrik
