// The four regression sections, each the stretch of the suite body after
// its banner.
#pragma once

#include "frame.hpp"

namespace vendrik {

void gateway_replay(Run& s);  // A: script lines 57 to 99
void args_repair(Run& s);     // B: script lines 105 to 138
void source_probes(Run& s);   // C: script lines 144 to 162
void compile_gate(Run& s);    // D: script lines 168 to 180

}  // namespace vendrik
