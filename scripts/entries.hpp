// The traceback entries of the suite's frames: each failing operation's
// entry at its own span, and the entries of code that runs in no frame.
#pragma once

#include "codes.hpp"

namespace vendrik {

// A traceback entry for the pending exception; keeps the exception as it
// is when the entry itself cannot be built.
void add_traceback(PyObject* globals, const char* function, int line) noexcept;
// Makes the newest entry of the pending exception, that of a frame of
// `code`, show the span `where`: an entry of a frame whose code is one site
// there, over the same globals and locals (check's locals are taken from its
// frame); added when the frame never ran.
void aim_entry(const Code& code, Where where, PyObject* globals, PyObject* locals) noexcept;

// Makes the newest entry of the handled exception `exc`, the frame's own,
// show the span `where` (a handler's exception, which the frame raises again
// or takes).
void aim(PyObject* exc, const Code& code, Where where, PyObject* globals,
         PyObject* locals) noexcept;
// Makes the entry of a frame of `code` on `exc` (the newest of that code,
// under the entries of the frames that called it) show the span `where`: a
// frame that ended with the exception it raised, its callers' frames
// going on.
void aim_inner(PyObject* exc, const Code& code, Where where, PyObject* globals) noexcept;

// The span of the frame's own entry on the raised exception: where a trace
// function (at a line event) or the interpreter raised between two steps,
// so that the entry names the line being started, not the one before. -1
// when it carries no entry of the frame.
int raised_at(const Code& code) noexcept;

}  // namespace vendrik
