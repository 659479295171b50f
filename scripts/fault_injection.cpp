// Test builds only: fail the k-th interpreter call the module makes, as if
// the interpreter had run out of memory. k comes from VENDRIK_FAIL_AT, read
// anew by every create step.
#ifdef VENDRIK_FAULT_INJECTION

#include "frame.hpp"  // Python.h before any system header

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

bool fault_due() { return ++calls == fail_at; }

}  // namespace vendrik

#endif
