// The process-wide record: what every run of the process shares.
#pragma once

#include "ref.hpp"

#include <cstdint>

namespace vendrik {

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
  PyObject* check_function = nullptr;  // the frames of check's calls, for this run's globals
  PyObject* check = nullptr;           // this run's check, which the suite calls straight
  // check(name, cond[, detail]) of this run, as a call of the function does
  // with those arguments: set with `check` (harness.cpp)
  PyObject* (*call_check)(PyObject* const* args, Py_ssize_t count) noexcept = nullptr;
};
extern constinit Process process;

}  // namespace vendrik
