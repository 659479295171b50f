// One running body of statements in the frames that carry it: every
// operation a statement makes, each at its span (run.cpp).
#pragma once

#include "steps.hpp"
#include "process.hpp"
#include "task.hpp"

#include <initializer_list>

namespace vendrik {

// One running body of statements (the suite, or one call of check), in the
// frames that carry it. After the first failing operation the run is
// poisoned: every later operation does nothing and returns empty, and the
// span of the operation that failed is where its traceback entry points.
class Run : public RunState {
 public:
  Run(PyObject* globals, const char* function) noexcept : globals_(globals), function_(function) {}

  // Runs `task` in a frame of `code`, whose locals are the module's globals
  // or check's three arguments. False once the run has failed; the entry of
  // the failing frame then points at the failing operation's span.
  bool frame(Code& code, Task task, PyObject* const* check_arguments = nullptr) noexcept;
  inline SiteWait at(Where site) noexcept;
  // the handler an operation's failure in a try block goes to: waited for
  // also once the run has failed
  inline SiteWait handler(Where site) noexcept;
  // the i-th local that the site the frame stands at reads from it
  PyObject* local(int i) const noexcept {
    return carrier_ != nullptr && i < carrier_->local_count ? carrier_->locals[i] : nullptr;
  }
  // the result of the frame's call that the site it stands at takes
  Ref returned(Where where) noexcept {
    if (failed_) return {};  // the frame never made the call
    PyObject* result = carrier_ != nullptr ? carrier_->result : nullptr;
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
  Ref take(Where where, PyObject* result) noexcept {
    result = made(result);
    if (result == nullptr) fail(where);
    return Ref::steal(result);
  }
  bool take_status(Where where, int status) noexcept {
    if (done(status) < 0) fail(where);
    return !failed_;
  }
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
  // the span of the site the frame has reached, or with no frame, that the
  // rest of its task has gone on at
  Where site() const noexcept;

  // Names: module globals, then the builtins module.
  Ref global(Where where, PyObject* name) noexcept;
  void bind(Where where, PyObject* name, Arg value) noexcept;
  void unbind(Where where, PyObject* name) noexcept;  // a missing name is fine
  void import(Where where, PyObject* name) noexcept;  // import X, bound to X
  // from X import N: the import, then the name's lookup
  Ref from_import(Where import, Where name_at, PyObject* module_name, PyObject* name) noexcept;

  Ref attr(Where where, Arg obj, PyObject* name) noexcept;
  Ref item(Where where, Arg obj, Arg key) noexcept;
  // whether the frame makes the call of the site it stands at, its
  // callable and operands handed to it (hand)
  bool frame_calls() const noexcept {
    const Carrier* c = carrier_;
    return c != nullptr && c->reached >= 0 && c->code->calls[c->reached];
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
  // check(name, cond[, detail]), the call the frame makes: the suite's own
  // check handed on as the function of its frames, which the interpreter
  // calls as the script's frame calls check (a host's check as it is)
  template <class... A>
  void hand_check(Where where, Arg check, A&&... args) noexcept {
    PyObject* frames = frames_of(check.p);
    hand(where, frames != nullptr ? frames : check.p, static_cast<A&&>(args)...);
    if (frames != nullptr && !failed_) carrier_->handed_check = frames;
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

  // Carried by a frame of `code`: `c` its carrier, `task` what it runs.
  // Run::frame's own, or one the interpreter runs itself (a call of check
  // the body's frame makes), from its first step.
  void carried_by(Carrier& c, const Code& code, const Task& task) noexcept {
    c.code = &code;
    c.run = this;
    c.waiting = task.handle();
    carrier_ = &c;
    here_ = code.sites[0];
  }
  // That frame has ended with `exc` (or none): its entry at the span of
  // the operation that failed, where `exc` is that operation's exception.
  void ended(PyObject* exc) noexcept;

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
  // the site the task last went on at or waits for (at): where its
  // statements stand once its frame has ended before it (Run::frame), with
  // no frame to say it
  Where went_on_ = 0;
  Where here_ = 0;
  Ref failing_;                 // the exception of the failing operation
  bool passed_on_ = false;      // a handler raises the operation's exception again
  bool frame_imports_ = false;  // the body's imports are its frame's (3.15's lazy imports)

  // the function of check's frames that the body's frame calls in place of
  // `check`: for the suite's own check as it was defined, else nullptr
  static PyObject* frames_of(PyObject* check) noexcept;
};

// the site of that span of the frame running the task: it goes on when the
// frame steps it
inline SiteWait Run::at(Where site) noexcept {
  Carrier* c = carrier_;
  if (c == nullptr) {
    went_on_ = site;
    return {nullptr, 0};
  }
  if (failed_) return {nullptr, 0};
  const int index = c->code->site_of[site];
  if (index < 0) return {nullptr, 0};  // not a site of this code: go on where the frame is
  return {c, index};
}

// the handler site of that span: waited for also once the run has failed
inline SiteWait Run::handler(Where site) noexcept {
  Carrier* c = carrier_;
  if (c == nullptr) return {nullptr, 0};
  return {c, c->code->site_of[site]};
}

// NameError "name '%U' is not defined" that carries its name, as the
// interpreter's own does.
void name_error(PyObject* name) noexcept;

}  // namespace vendrik
