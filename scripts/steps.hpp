// The frames now running a task (steps.cpp): each one's carrier, what a
// task waits for at its sites, and the step object their sites call.
#pragma once

#include "codes.hpp"

#include <coroutine>

namespace vendrik {

class Run;

// the most locals a site of check reads: name, cond and detail
constexpr int kMostRead = 3;
// the most values a statement hands the frame for its calls
constexpr int kMostHanded = 6;

// The frame now running a task: which site it has reached and which the
// task waits for.
struct Carrier {
  const Code* code = nullptr;
  Run* run = nullptr;
  PyThreadState* thread = nullptr;
  int reached = -1;      // the site being executed
  int target = 0;        // the site the task waits for
  bool outcome = false;  // what a deciding site's step answers
  // what the site's statement reads on the frame's stack, borrowed: the
  // locals of check, in the order it reads them, or the result of the call
  // before the site
  PyObject* locals[kMostRead] = {};
  int local_count = 0;
  PyObject* result = nullptr;
  Ref deferred;  // a failure the next unit raises: a two-line call's C callable
  // the call the statement at a call site hands its frame, which makes it:
  // the callable the site's step answers, then what the operands after it
  // take, in the frame's order
  Ref call_values[kMostHanded];
  int call_count = 0, call_given = 0;
  Ref kept;   // a file the frame opened, closed as the call that reads it returns
  Ref given;  // a call's result the frame took off its stack, for the site after it
  std::coroutine_handle<> waiting;  // empty while the task runs
  // the list of running frames (steps.cpp): the one after it, and the
  // link that points at it
  Carrier* next = nullptr;
  Carrier** back = nullptr;
  const void* frame = nullptr;  // the interpreter's frame, once its first site has stepped

  void read(PyObject* local) noexcept {
    if (local_count < kMostRead) locals[local_count++] = local;
  }
  void lent() noexcept {  // the values of the frame's stack given back
    for (PyObject*& local : locals) local = nullptr;
    local_count = 0;
    result = nullptr;
  }
};

// co_await run.at(site): the task goes on when the frame steps that site;
// false when an exception took the frame to its handler instead.
struct SiteWait {
  Carrier* carrier;
  int index;
  bool await_ready() const noexcept { return carrier == nullptr || index == carrier->reached; }
  void await_suspend(std::coroutine_handle<> h) const noexcept {
    carrier->waiting = h;
    carrier->target = index;
  }
  bool await_resume() const noexcept { return carrier == nullptr || carrier->reached == index; }
};

// The list of running frames, which the step searches by thread: a frame
// enters it as it starts and leaves it as it ends, in any order.
void enter(Carrier& c) noexcept;
void leave(Carrier& c) noexcept;
// the thread's innermost running frame, or none
Carrier* innermost(PyThreadState* thread);

// The object every site calls, made once per process: 0, or -1 with an
// exception set.
int make_step_object() noexcept;
PyObject* step_object() noexcept;

}  // namespace vendrik
