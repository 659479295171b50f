// The frames now running a task (steps.cpp): each one's carrier, what a
// task waits for at its sites, and the step object their sites call.
#pragma once

#include "codes.hpp"

#include <coroutine>

namespace vendrik {

// What the step reads of the run a frame carries once it has resumed the
// run's task: whether an operation failed (Run).
struct RunState {
  bool failed_ = false;
};

// the most locals a site of check reads: name, cond and detail
constexpr int kMostRead = 3;
// the most values a statement hands the frame for its calls
constexpr int kMostHanded = 6;

// The frame now running a task: which site it has reached and which the
// task waits for.
struct Carrier {
  const Code* code = nullptr;
  RunState* run = nullptr;
  PyThreadState* thread = nullptr;
  int reached = -1;      // the site being executed
  int target = 0;        // the site the task waits for
  bool outcome = false;  // what a deciding site's step answers
  // what the site's statement reads on the frame's stack, borrowed: the
  // locals of check, in the order it reads them, and (result) the result of
  // the call before the site
  PyObject* locals[kMostRead] = {};
  int local_count = 0;
  PyObject* result = nullptr;
  // the call the statement at a call site hands its frame, which makes it:
  // the callable the site's step answers, then what the operands after it
  // take, in the frame's order
  Ref call_values[kMostHanded];
  int call_count = 0, call_given = 0;
  // the statement handed on a call of check's frames (Run::hand_check),
  // which the frame's next CALL makes: the frame it starts takes a carrier
  // of its own at its first step (start_check)
  PyObject* handed_check = nullptr;  // the function handed, borrowed: the frame's stack holds it
  void* callee = nullptr;            // that frame's run, until this frame goes on (end_check)
  Carrier* caller = nullptr;         // a check frame's: the carrier whose frame's call made it
  Ref kept;  // a file the frame opened, closed as the call that reads it returns
  std::coroutine_handle<> waiting;  // empty while the task runs
  // the list of running frames (steps.cpp): the one after it, and the
  // link that points at it
  Carrier* next = nullptr;
  Carrier** back = nullptr;
  const void* frame = nullptr;  // the interpreter's frame, once its first site has stepped

  void read(PyObject* local) noexcept {
    if (local_count < kMostRead) locals[local_count++] = local;
  }
  // the values of the frame's stack given back (a local past the count is
  // never read: Run::local)
  void lent() noexcept {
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

// Every frame now running a task, of every thread, the newest first: the
// step finds its carrier here by thread. A host's threads run check and the
// suite's code too, and the interpreter may switch threads at any
// instruction of a carrying frame, so frames end in any order across
// threads: each takes itself out wherever it stands. A thread's innermost
// frame is the first of its own. The list goes from a frame to its carrier:
// the step, called by the interpreter, knows nothing but its thread. The
// statements go the other way, from the run they belong to (each task's
// first parameter) to its own carrier (Run::carrier_), linked or not: never
// by thread, which may run another run's frame, or none once the frame has
// ended.
extern constinit Carrier* running;

inline Carrier* innermost(PyThreadState* thread) noexcept {
  Carrier* c = running;
  while (c != nullptr && c->thread != thread) c = c->next;
  return c;
}

// a frame starting to run, on this thread
inline void enter(Carrier& c) noexcept {
  c.thread = PyThreadState_Get();
  c.next = running;
  if (running != nullptr) running->back = &c.next;
  c.back = &running;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"  // taken out again (leave) before it goes
  running = &c;
#pragma GCC diagnostic pop
}

// taken out of the list, once
inline void leave(Carrier& c) noexcept {
  if (c.back == nullptr) return;
  *c.back = c.next;
  if (c.next != nullptr) c.next->back = c.back;
  c.back = nullptr;
}

// The object every site calls, made once per process: 0, or -1 with an
// exception set.
int make_step_object() noexcept;
PyObject* step_object() noexcept;

}  // namespace vendrik
