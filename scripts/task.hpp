// The tasks that hold the suite's statements: coroutines, each frame of
// one kept for reuse while the suite runs (task.cpp).
#pragma once

#include "ref.hpp"

#include <coroutine>
#include <cstddef>

namespace vendrik {

// While the suite runs, freed task frames are kept for the tasks after
// them; the run's end gives every one back.
void shelve_task_frames() noexcept;
void free_task_frames() noexcept;

// A run of statements that waits at the call sites of the frame carrying
// it (Run::frame): a coroutine, resumed by the frame at each site it waits
// for. Its frame comes from the shelf of frames of its size that earlier
// tasks freed, else from the module's own block while the suite runs, else
// from the interpreter's allocator (task.cpp); when there is no memory
// for it, the task is empty and the run it belongs to (every task's first
// parameter) has failed with a MemoryError at the statement running, the
// frame carrying it linked or not.
class Run;

// Memory of the tasks' frames' kind, for what lives no longer than a
// task: from their shelves and block; nullptr when there is none, with no
// exception set.
void* task_memory(std::size_t size) noexcept;
void free_task_memory(void* p, std::size_t size) noexcept;

// the run a task belongs to failed, with no memory for the task's frame:
// MemoryError at the statement running (run.cpp)
void task_frame_missing(Run& run) noexcept;

class Task {
 public:
  struct promise_type {
    template <class... Parameters>
    static void* operator new(std::size_t size, Run& run, Parameters&...) noexcept {
      return frame_for(size, run);
    }
    static void* frame_for(std::size_t size, Run& run) noexcept;
    static void operator delete(void* p, std::size_t size) noexcept;
    static Task get_return_object_on_allocation_failure() noexcept { return Task(); }
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        std::coroutine_handle<> next = h.promise().continuation;
        return next ? next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
    std::coroutine_handle<> continuation;
  };

  Task() noexcept = default;
  Task(Task&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }
  std::coroutine_handle<promise_type> handle() const noexcept { return h_; }

  // co_await task: runs it in the same frame, then goes on; an empty one
  // (its run failed as it was made) at once
  bool await_ready() const noexcept { return !h_; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h_.promise().continuation = caller;
    return h_;
  }
  void await_resume() noexcept {}

 private:
  explicit Task(std::coroutine_handle<promise_type> h) noexcept : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

}  // namespace vendrik
