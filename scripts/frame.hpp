// The module frame: the owning reference, the process-wide record, and the
// statement machinery every line of the suite runs through.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "positions.hpp"

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vendrik {

// Every interpreter call the module makes hands its result through one of
// these two, so a test build can fail the k-th call as if it ran out of memory.
// An entry of a traceback is never failed on purpose: its own failure is
// swallowed (the exception goes on without it), so no run could tell it.
#ifdef VENDRIK_FAULT_INJECTION
void fault_reset();
bool fault_due();
struct NoFaults {
  NoFaults();
  ~NoFaults();
};
inline PyObject* made(PyObject* result) {
  if (result != nullptr && fault_due()) {
    Py_DECREF(result);
    PyErr_NoMemory();
    return nullptr;
  }
  return result;
}
inline int done(int status) {
  if (status >= 0 && fault_due()) {
    PyErr_NoMemory();
    return -1;
  }
  return status;
}
#else
inline PyObject* made(PyObject* result) { return result; }
inline int done(int status) { return status; }
struct [[maybe_unused]] NoFaults {};
#endif

// Whether two texts are equal: 1 or 0. The one interpreter call the module
// needs that CPython 3.13 lacks; there, the ordering call says the same of
// two texts.
inline int texts_equal(PyObject* a, PyObject* b) {
#if PY_VERSION_HEX >= 0x030E0000
  return PyUnicode_Equal(a, b);
#else
  return PyUnicode_Compare(a, b) == 0 ? 1 : 0;
#endif
}

// A new tuple of these items: PyTuple_Pack, without binding one more of the
// interpreter's symbols at load.
template <class... Items>
PyObject* tuple_of(Items... items) noexcept {
  PyObject* tuple = PyTuple_New(sizeof...(Items));
  if (tuple == nullptr) return nullptr;
  Py_ssize_t i = 0;
  ((PyTuple_SET_ITEM(tuple, i++, Py_NewRef(static_cast<PyObject*>(items)))), ...);
  return tuple;
}

// Owns one strong reference; empty means "an exception is pending".
class Ref {
 public:
  constexpr Ref() noexcept = default;
  static Ref steal(PyObject* o) noexcept {
    Ref r;
    r.p_ = o;
    return r;
  }
  static Ref borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return steal(o);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    PyObject* old = p_;
    p_ = o.p_;
    o.p_ = nullptr;
    Py_XDECREF(old);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  PyObject* release() noexcept {
    PyObject* o = p_;
    p_ = nullptr;
    return o;
  }

 private:
  PyObject* p_ = nullptr;
};

// A borrowed argument: a constant or the object a Ref holds.
struct Arg {
  PyObject* p;
  Arg(PyObject* o) noexcept : p(o) {}         // NOLINT(google-explicit-constructor)
  Arg(const Ref& r) noexcept : p(r.get()) {}  // NOLINT(google-explicit-constructor)
};

// Process-wide record. Plain pointers on purpose: no destructor may run
// after the interpreter has gone.
struct Process {
  std::int64_t interpreter_id = -1;
  PyObject* module = nullptr;    // the recorded module while a run is on
  PyObject* builtins = nullptr;  // builtins module of the latest run
  PyObject* print = nullptr;     // bound once per run, before the suite
  PyObject* open = nullptr;
  // the interpreter's isinstance, or one of the module's that tests the same
  // where a host has put another in its place
  PyObject* isinstance = nullptr;
  PyObject* check_function = nullptr;  // the frames of check's calls, for this run's globals
  PyObject* check = nullptr;           // this run's check, which the suite calls straight
};
extern constinit Process process;

// While the suite runs, freed task frames are kept for the tasks after
// them; the run's end gives every one back.
void shelve_task_frames() noexcept;
void free_task_frames() noexcept;

// A run of statements that waits at the call sites of the frame carrying
// it (Run::frame): a coroutine, resumed by the frame at each site it waits
// for. Its frame comes from the interpreter's own allocator, or from the
// frames an earlier task of the same run freed; when there is no memory
// for it, the task is empty and awaiting it fails the run.
class Task {
 public:
  struct promise_type {
    static void* operator new(std::size_t size) noexcept;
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

  // co_await task: runs it in the same frame, then goes on
  bool await_ready() noexcept;
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h_.promise().continuation = caller;
    return h_;
  }
  void await_resume() noexcept {}

 private:
  explicit Task(std::coroutine_handle<promise_type> h) noexcept : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

// A code object that carries statements: its pieces (constants.hpp), the
// call sites among them each at the span of a statement's operation there.
// Made once per process. A failing operation's entry shows a frame of
// another code, of one site at that operation's span, of the same file and
// function.
struct Code {
  const char* function;  // "init scripts.vendrik" or "scripts.vendrik.check"
  int first_line;
  PyObject* made;  // once per process, kept for its life
  // written at compile time
  int units;                   // code units
  const short* site_at;        // each unit: the site whose step stands there, else negative
  const Where* where_at;       // each unit: its span
  const Where* sites;          // each site's span, in the code's order
  const bool* decides;         // each site: whether its step decides a jump
  const bool* handles;         // each site: whether an exception arrives at it
  const bool* defers;          // each site: whether a C callable's failure goes to the next unit
  const unsigned char* calls;  // each site: nonzero where its step answers a callable
  int site_count;
};
extern constinit Code body_code;
extern constinit Code check_code;
#if PY_VERSION_HEX >= 0x030F0000
// the body's code under lazy imports ("all"): its imports its own
// instructions; made on the first run that needs it
extern constinit Code lazy_body_code;
int make_lazy_body_code() noexcept;
#endif
// 0, or -1 with an exception set; once made, kept for the life of the process
int make_codes() noexcept;

class Run;

// check(name, cond[, detail]) of this run, as a call of the function does
// with those arguments
PyObject* call_own_check(PyObject* const* args, Py_ssize_t count) noexcept;

// the most values a statement hands the frame for its calls
constexpr int kMostHanded = 6;

// The frame now running a task: which site it has reached and which the
// task waits for.
struct Carrier {
  const Code* code = nullptr;
  Run* run = nullptr;
  PyThreadState* thread = nullptr;
  int reached = -1;          // the site being executed
  int target = 0;            // the site the task waits for
  bool outcome = false;      // what a deciding site's step answers
  PyObject* handed[2] = {};  // the locals the site's statement reads, borrowed
  int handed_count = 0;
  Ref deferred;  // a failure the next unit raises: a two-line call's C callable
  // the call the statement at a call site hands its frame, which makes it:
  // the callable the site's step answers, then what the operands after it
  // take, in the frame's order
  Ref call_values[kMostHanded];
  int call_count = 0, call_given = 0;
  Ref kept;   // a file the frame opened, closed as the call that reads it returns
  Ref given;  // a call's result the frame took off its stack, for the site after it
  std::coroutine_handle<> waiting;  // empty while the task runs
  // the list of running frames (carriers.cpp): the one after it, and the
  // link that points at it
  Carrier* next = nullptr;
  Carrier** back = nullptr;
  const void* frame = nullptr;  // the interpreter's frame, once its first site has stepped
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

// One running body of statements (the suite, or one call of check), in the
// frames that carry it. After the first failing operation the run is
// poisoned: every later operation does nothing and returns empty, and the
// span of the operation that failed is where its traceback entry points.
class Run {
 public:
  Run(PyObject* globals, const char* function) noexcept : globals_(globals), function_(function) {}

  // Runs `task` in a frame of `code`, whose locals are the module's globals
  // or check's three arguments. False once the run has failed; the entry of
  // the failing frame then points at the failing operation's span.
  bool frame(Code& code, Task task, PyObject* const* check_arguments = nullptr) noexcept;
  inline SiteWait at(Where site) noexcept;  // constants.hpp
  // the handler an operation's failure in a try block goes to: waited for
  // also once the run has failed
  inline SiteWait handler(Where site) noexcept;  // constants.hpp
  // the i-th local that the site the frame stands at reads from it
  PyObject* local(int i) const noexcept {
    return carrier_ != nullptr ? carrier_->handed[i] : nullptr;
  }
  // the result of the frame's call that the site it stands at takes
  Ref returned(Where where) noexcept {
    if (failed_) return {};  // the frame never made the call
    if (carrier_ != nullptr && carrier_->given) return static_cast<Ref&&>(carrier_->given);
    PyObject* result = local(0);
    if (result != nullptr) return Ref::borrow(result);
    PyErr_SetString(PyExc_SystemError, "scripts.vendrik: a call's result never reached the suite");
    return fail(where);
  }
  // what the step of the site the frame stands at answers its jump
  void decide(bool outcome) noexcept {
    if (carrier_ != nullptr) carrier_->outcome = outcome;
  }
  // At a handler an exception arrived at: `taken`, the run goes on, and an
  // operation's exception (what the frame handles) shows the operation's
  // span; else the frame raises it again, and the run fails with it.
  void arrived(bool taken) noexcept;

  bool failed() const noexcept { return failed_; }
  // the frame makes the body's imports itself, under the interpreter's lazy
  // imports: the statements only read what they bound
  bool frame_imports() const noexcept { return frame_imports_; }
  void import_in_frame() noexcept { frame_imports_ = true; }

  // Takes an interpreter result of the operation at `where`; empty poisons
  // the run.
  Ref take(Where where, PyObject* result) noexcept;
  bool take_status(Where where, int status) noexcept;
  Ref fail(Where where) noexcept {
    failed_ = true;
    here_ = where;
    // which exception it is, to tell it from one the frame raises instead
    PyObject* exc = PyErr_GetRaisedException();
    failing_ = Ref::borrow(exc);
    PyErr_SetRaisedException(exc);
    return {};
  }
  // a MemoryError at the site reached, unless the run has failed already
  void no_memory() noexcept;
  Where site() const noexcept;  // the span of the site the frame has reached

  // Names: module globals, then the builtins module.
  Ref global(Where where, PyObject* name) noexcept;
  void bind(Where where, PyObject* name, Arg value) noexcept;
  void unbind(Where where, PyObject* name) noexcept;  // a missing name is fine
  void import(Where where, PyObject* name) noexcept;  // import X, bound to X
  // from X import N: the import, then the name's lookup
  Ref from_import(Where import, Where name_at, PyObject* module_name, PyObject* name) noexcept;

  Ref attr(Where where, Arg obj, PyObject* name) noexcept;
  Ref item(Where where, Arg obj, Arg key) noexcept;
  template <class... A>
  Ref call(Where where, Arg f, A&&... args) noexcept {
    if (!ready(where, f)) return {};
    PyObject* stack[] = {nullptr, Arg(args).p...};
    for (unsigned i = 1; i < sizeof stack / sizeof stack[0]; ++i) {
      if (stack[i] == nullptr) return fail(where);
    }
    // the suite's own check, its arguments bound as they are
    bool own = false;
    if constexpr (sizeof...(A) == 2 || sizeof...(A) == 3) own = f.p == process.check;
    Ref taken = take(
        where, own ? call_own_check(stack + 1, sizeof...(A))
                   : PyObject_Vectorcall(f.p, stack + 1,
                                         sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!taken) raised_in_callee_ = raised_in_frame_of(f.p);
    return taken;
  }
  // whether the failing call raised inside the frame of a Python function,
  // whose call the script's frame makes itself
  bool raised_in_callee() const noexcept { return raised_in_callee_; }
  // whether the frame makes the call of the site it stands at, its
  // callable and operands handed to it (hand)
  bool frame_calls() const noexcept {
    const Carrier* c = carrier_;
    return c != nullptr && c->reached >= 0 && c->code->calls[c->reached] != 0;
  }
  // Hands the frame the call of the site it stands at: the callable, then
  // the values its operands take. Nothing once the run has failed.
  template <class... A>
  void hand(Where where, Arg f, A&&... values) noexcept {
    static_assert(sizeof...(A) + 1 <= kMostHanded, "the carrier holds every value handed");
    if (failed_) return;
    if (!frame_calls()) {  // no site of the frame's calls to hand it to
      PyErr_SetString(PyExc_SystemError, "scripts.vendrik: a call with no frame to make it");
      fail(where);
      return;
    }
    PyObject* given[] = {f.p, Arg(values).p...};
    for (PyObject* value : given) {
      if (value == nullptr) {
        fail(where);
        return;
      }
    }
    Carrier* c = carrier_;
    for (unsigned i = 0; i < sizeof given / sizeof given[0]; ++i) {
      c->call_values[i] = Ref::borrow(given[i]);
    }
    c->call_count = static_cast<int>(sizeof given / sizeof given[0]);
    c->call_given = 0;
  }
  // print(args): the builtin bound before the suite started
  template <class... A>
  void print(Where where, A&&... args) noexcept {
    hand(where, process.print, static_cast<A&&>(args)...);
  }
  Ref compare(Where where, Arg a, Arg b, int op) noexcept;
  Ref add_in_place(Where where, Arg a, Arg b) noexcept;
  Ref contains(Where where, Arg container, Arg item) noexcept;
  // truth with the fast path for True, False and None; false once failed
  bool truth(Where where, Arg x) noexcept;
  Ref text(Where where, Arg x) noexcept;  // an f-string field without spec
  Ref repr(Where where, Arg x) noexcept;
  Ref concat(Where where, Arg a, Arg b) noexcept;
  Ref head(Where where, Arg text, Py_ssize_t n) noexcept;  // text[:n]
  Ref dict(Where where, std::initializer_list<PyObject*> keys_and_values) noexcept;
  Ref list(Where where, std::initializer_list<PyObject*> items) noexcept;
  static PyObject* boolean(bool b) noexcept { return b ? Py_True : Py_False; }

  // Outside any frame: the synthetic entry (function, "scripts/vendrik", line).
  void add_synthetic_traceback() const noexcept;

 private:
  bool ready(Where where, Arg a) noexcept {
    if (failed_) return false;
    if (a.p == nullptr) {
      fail(where);
      return false;
    }
    return true;
  }

  PyObject* globals_;
  const char* function_;
  Carrier* carrier_ = nullptr;
  int line_ = 1;  // of a synthetic entry, outside any statement
  Where here_ = 0;
  bool failed_ = false;
  Ref failing_;             // the exception of the failing operation
  bool passed_on_ = false;  // a handler raises the operation's exception again
  bool raised_in_callee_ = false;
  bool frame_imports_ = false;  // the body's imports are its frame's (3.15's lazy imports)

  bool raised_in_frame_of(PyObject* f) const noexcept;
};

// A traceback entry for the pending exception; keeps the exception as it
// is when the entry itself cannot be built.
void add_traceback(PyObject* globals, const char* function, int line) noexcept;
// Makes the newest entry of the pending exception, that of a frame of
// `code`, show the span `where`: an entry of a frame whose code is one site
// there, over the same globals and locals (check's locals are taken from its
// frame); added when the frame never ran.
void aim_entry(const Code& code, Where where, PyObject* globals, PyObject* locals) noexcept;
// NameError "name '%U' is not defined" that carries its name, as the
// interpreter's own does.
void name_error(PyObject* name) noexcept;

}  // namespace vendrik
