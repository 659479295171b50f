// Test builds only: fail the k-th interpreter call the module makes, as if
// the interpreter had run out of memory. k comes from VENDRIK_FAIL_AT, read
// anew by every create step.
#ifdef VENDRIK_FAULT_INJECTION

#include "ref.hpp"  // Python.h before any system header

#include <cstdlib>

namespace vendrik {

namespace {
long calls = 0;
long fail_at = 0;
}  // namespace

void fault_reset() {
  const char* at = std::getenv("VENDRIK_FAIL_AT");
  fail_at = at != nullptr ? std::atol(at) : 0;
  calls = 0;
}

namespace {
int paused = 0;
}  // namespace

bool fault_due() { return paused == 0 && ++calls == fail_at; }

NoFaults::NoFaults() { ++paused; }
NoFaults::~NoFaults() { --paused; }

}  // namespace vendrik

#endif
