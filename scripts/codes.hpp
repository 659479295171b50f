// The code objects that carry the suite's statements, and the tables the
// step reads of them, written at compile time from their pieces (codes.cpp).
#pragma once

#include "positions.hpp"
#include "ref.hpp"

namespace vendrik {

// In a code's table of units, where a site's step does not stand: a local
// handed on to the step that follows, or nothing.
constexpr short kHandsOn = -2, kNoSite = -1;
// the unit after a two-line call's site: raises the failure its step deferred
constexpr short kDeferred = -3;
// a unit that hands the frame an argument of the call its statement made,
// or a callable, which the idle step answers with something callable
constexpr short kArgument = -4, kCallable = -5;
// the frame's own lookup of a method
constexpr short kMethod = -6;
// the step & the value on the stack: the file a call opened, kept; the
// result of the call that read it, the file closed first
constexpr short kKeep = -7, kClose = -8;
// the step & a call's result: given to the carrier, the stack's let go of
constexpr short kGive = -9;

// A code object that carries statements: its pieces (pieces.hpp), the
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
  const short* site_of;        // each span: the index of the code's site there, else -1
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
// The code of one site at `where`, of the function whose frames stand at
// it: where a traceback entry shows a failing operation. Its step's load
// stands at unit kSpanStep.
PyObject* span_code(const Code& carrier, Where where) noexcept;
extern const int kSpanStep;

}  // namespace vendrik
