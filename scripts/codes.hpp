// The code objects that carry the suite's statements, and the tables the
// step reads of them, written at compile time from their pieces (codes.cpp).
#pragma once

#include "pieces.hpp"
#include "positions.hpp"
#include "ref.hpp"

namespace vendrik {

// What stands at a unit of a code where no site's step does, for the step
// called there.
enum class Mark : unsigned char {
  none,
  hands_on,  // a local of check handed on to the step that follows
  // hands the frame an argument of the call its statement made, or a
  // callable, which the idle step answers with something callable
  argument,
  callable,
  method,  // the frame's own lookup of a method
  // the step & the value on the stack: the file a call opened, kept; the
  // result of the call that read it, the file closed first
  keep,
  close,
};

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
  int units;              // code units
  const short* site_at;   // each unit: the site whose step stands there, else -1
  const Mark* mark_at;    // each unit: what else stands there
  const Where* where_at;  // each unit: its span
  const Where* sites;     // each site's span, in the code's order
  const bool* decides;    // each site: whether its step decides a jump
  const bool* handles;    // each site: whether an exception arrives at it
  // each site: how its step is called; Step::take where the step takes
  // the result of the call before
  const Step* how;
  const bool* calls;     // each site: whether its step answers the first value of a call (hands)
  const short* site_of;  // each span: the index of the code's site there, else -1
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
int make_codes(PyObject* step) noexcept;  // every site's step object
// The code of one site at `where`, of the function whose frames stand at
// it: where a traceback entry shows a failing operation. Its step's load
// stands at unit kSpanStep.
PyObject* span_code(const Code& carrier, Where where) noexcept;
extern const int kSpanStep;

}  // namespace vendrik
