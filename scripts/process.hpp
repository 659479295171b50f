// The process-wide record: what every run of the process shares.
#pragma once

#include "ref.hpp"

#include <cstdint>

namespace vendrik {

struct Carrier;

// Process-wide record. Plain pointers on purpose: no destructor may run
// after the interpreter has gone.
struct Process {
  std::int64_t interpreter_id = -1;
  PyObject* module =
      nullptr;  // the module of this process's run: while it runs, and after it succeeded
  PyObject* builtins = nullptr;  // builtins module of the latest run
  PyObject* print = nullptr;     // bound once per run, before the suite
  PyObject* open = nullptr;
  // the interpreter's isinstance, or one of the module's that tests the same
  // where a host has put another in its place
  PyObject* isinstance = nullptr;
  // this run's check: a function over check's code, its arguments bound by
  // the module's own call (harness.cpp)
  PyObject* check = nullptr;
  // the same function with the interpreter's own call, for this run's
  // globals: what check's frames run, and what the body's frame calls in
  // check's place, so that the interpreter makes that call as the script's
  PyObject* check_function = nullptr;
  // check's run in the frame that a carrier's call of check_function made
  // (harness.cpp): started at that frame's first step, the carrier of the
  // frame or nullptr (an exception set); ended once the caller's frame
  // goes on, its entry on `exc` (the exception the call raised, if any) at
  // the span of the operation that failed
  Carrier* (*start_check)(Carrier& caller) noexcept = nullptr;
  void (*end_check)(Carrier& caller, PyObject* exc) noexcept = nullptr;
};
extern constinit Process process;

}  // namespace vendrik
