// The frames that carry the suite's statements. Each statement runs in a
// frame of the interpreter whose code is "scripts/vendrik": a row of call
// sites, each calling the one step function below, which resumes the task
// (a coroutine of C++ statements) that waits for that site. Host code called
// during a statement finds that frame as its caller, at the line and span of
// the site; a failing operation's traceback entry points at its own span.
// The statements' calls are the frame's own instructions: a statement hands
// the callable and its arguments to the frame, whose steps answer them to
// its CALL, and takes back at the next site a result it goes on using.
//
// The code objects are made once per process from fixed data (the sites and
// spans kept with the constants): never from the suite's script or any text
// of its statements, and nothing is compiled.
#include "constants.hpp"

#include <frameobject.h>
#include <opcode.h>

namespace vendrik {

namespace {

// Every frame now running a task, of every thread, the newest first. A
// host's threads run check and the suite's code too, and the interpreter may
// switch threads at any instruction of a carrying frame, so frames end in
// any order across threads: each takes itself out wherever it stands. A
// thread's innermost frame is the first of its own.
constinit Carrier* carriers = nullptr;

Carrier* innermost(PyThreadState* thread) {
  Carrier* c = carriers;
  while (c != nullptr && c->thread != thread) c = c->next;
  return c;
}

// Inline caches that follow an instruction, as this interpreter's compiler
// gives them (tests/test_frame.py holds the codes to dis).
#if PY_VERSION_HEX >= 0x030F0000
constexpr int kResumeCaches = 1;
#else
constexpr int kResumeCaches = 0;
#endif
constexpr int kJumpCaches = 1;  // the conditional jumps and JUMP_BACKWARD
#if PY_VERSION_HEX >= 0x030E0000
constexpr int kBinaryCaches = 5;
#else
constexpr int kBinaryCaches = 1;
#endif
constexpr int kBoolCaches = 3;  // TO_BOOL, a step whose last unit stands apart
constexpr int kCallCaches = 3;  // CALL
constexpr int kAttrCaches = 9;  // LOAD_ATTR
#if PY_VERSION_HEX >= 0x030E0000
constexpr int kCallKwCaches = 3;
#else
constexpr int kCallKwCaches = 0;
#endif
#ifdef NOT_TAKEN
constexpr bool kNotTaken = true;  // a conditional jump's fall-through marked for monitoring
#else
constexpr bool kNotTaken = false;
#endif
// the handler's (saved exception, offset, exception, its copy), and line
// 172's three calls: compile, str and join with their nulls, ROOT and f, the
// step about to answer one
constexpr int kStackSize = 8;

constinit PyObject* step_object = nullptr;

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

// What stands at the unit the thread's frame is at, when its code is one of
// the carrying codes: a site's index, or one of the marks above.
short standing(PyThreadState* thread, const Code** code) {
  if (thread->current_frame == nullptr) return kNoSite;
  PyObject* made = PyUnstable_InterpreterFrame_GetCode(thread->current_frame);
  const Code* ours = made == check_code.made  ? &check_code
                     : made == body_code.made ? &body_code
#if PY_VERSION_HEX >= 0x030F0000
                     : made == lazy_body_code.made ? &lazy_body_code
#endif
                                                   : nullptr;
  Py_XDECREF(made);
  const Py_ssize_t unit = PyUnstable_InterpreterFrame_GetLasti(thread->current_frame) / 2;
  if (ours == nullptr || unit < 0 || unit >= ours->units) return kNoSite;
  *code = ours;
  return ours->site_at[unit];
}

// What the step answers where it does nothing: the step object itself to a
// local handed on (so that the chain goes on to the site's step), else
// False, so that the code run in a frame of a host's own goes past its tests
// and out of its loops.
PyObject* idle(PyObject* self, PyObject* value, PyThreadState* thread) {
  const Code* ours = nullptr;
  const short at = standing(thread, &ours);
  if ((value != nullptr && at == kHandsOn) || at == kCallable) return Py_NewRef(self);
  if (value != nullptr && (at == kKeep || at == kClose)) return Py_NewRef(value);
  // a call site's: something the frame's CALL can call, that does nothing
  if (at >= 0 && ours->calls[at] != 0) return Py_NewRef(self);
  Py_RETURN_FALSE;
}

// A call site's step (the step object's negation, or its & with the local
// the site reads): resumes the task waiting for this site of the frame that
// called it; every other call does nothing. A deciding site's step answers
// the jump after it.
PyObject* stepped(PyObject* self, PyObject* value) {
  PyThreadState* thread = PyThreadState_Get();
  Carrier* c = innermost(thread);
  if (c == nullptr || thread->current_frame == nullptr) {
    return idle(self, value, thread);
  }
  // called from elsewhere (by host code that found it): not the carrier's
  // frame, known by its address once its code has been seen there
  if (thread->current_frame != c->frame) {
    if (c->frame != nullptr) return idle(self, value, thread);
    PyObject* code = PyUnstable_InterpreterFrame_GetCode(thread->current_frame);
    const bool ours = code == c->code->made;
    Py_XDECREF(code);
    if (!ours) return idle(self, value, thread);
    c->frame = thread->current_frame;
  }
  const Code& code = *c->code;
  const Py_ssize_t unit = PyUnstable_InterpreterFrame_GetLasti(thread->current_frame) / 2;
  if (unit < 0 || unit >= code.units || code.site_at[unit] == kNoSite) Py_RETURN_FALSE;
  if (code.site_at[unit] == kArgument || code.site_at[unit] == kCallable) {
    if (c->call_given < c->call_count) return c->call_values[c->call_given++].release();
    return Py_NewRef(code.site_at[unit] == kCallable ? self : Py_None);
  }
  if (value != nullptr && code.site_at[unit] == kKeep) {
    c->kept = Ref::borrow(value);
    return Py_NewRef(value);
  }
  if (value != nullptr && code.site_at[unit] == kGive) {
    c->given = Ref::borrow(value);
    Py_RETURN_NONE;
  }
  if (value != nullptr && code.site_at[unit] == kClose) {
    // closed at once, as the suite closes each file it opens; a failing
    // close fails the call that read it
    const Ref file = static_cast<Ref&&>(c->kept);
    const Ref closed = Ref::steal(file ? PyObject_CallMethodNoArgs(file.get(), k.close) : nullptr);
    if (file && !closed) return nullptr;
    return Py_NewRef(value);
  }
  if (code.site_at[unit] == kDeferred) {
    if (!c->deferred) Py_RETURN_FALSE;
    PyErr_SetRaisedException(c->deferred.release());
    return nullptr;
  }
  if (value != nullptr) c->handed[c->handed_count++ & 1] = value;  // on the frame's stack
  if (code.site_at[unit] == kHandsOn) return Py_NewRef(self);
  const int index = code.site_at[unit];
  // The frame goes where the task waits, or to the handler an exception
  // takes it to; any other site is a jump (a debugger's, a trace function
  // setting f_lineno) that the statements waiting here cannot follow: the
  // run ends with it, never runs on as if it had not been made.
  if (!c->waiting || (index != c->target && !code.handles[index])) {
    c->handed_count = 0;
    const int from = c->waiting ? c->target : c->reached;
    PyErr_Format(PyExc_RuntimeError,
                 "scripts.vendrik cannot jump from line %d to line %d: its statements run "
                 "in the order of the script",
                 kSpans[code.sites[from >= 0 ? from : 0]].line, kSpans[code.sites[index]].line);
    return nullptr;
  }
  c->reached = index;
  c->outcome = false;
  // what an earlier call left unused (the frame took another path)
  for (; c->call_given < c->call_count; ++c->call_given) c->call_values[c->call_given] = Ref();
  std::coroutine_handle<> waiting = c->waiting;
  c->waiting = nullptr;
  waiting.resume();
  // what the frame's stack lent the statement is gone with the step
  c->handed_count = 0;
  c->handed[0] = c->handed[1] = nullptr;
  if (c->run->failed()) {
    // A two-line call's failure stands where the script's frame reports
    // it: at the instruction before the call (this unit's last) when the
    // frame of a Python function it called raised, else at the call itself
    // (the next unit's).
    if (code.defers[index] && !c->run->raised_in_callee()) {
      c->deferred = Ref::steal(PyErr_GetRaisedException());
      Py_RETURN_FALSE;
    }
    return nullptr;
  }
  if (code.decides[index]) return Py_NewRef(c->outcome ? Py_True : Py_False);
  // the call the statement handed on, which the frame's CALL makes
  if (code.calls[index] != 0 && c->call_given < c->call_count) {
    return c->call_values[c->call_given++].release();
  }
  if (code.calls[index] != 0) return Py_NewRef(self);
  Py_RETURN_FALSE;
}

PyObject* step(PyObject* self) { return stepped(self, nullptr); }

// The step called: what an idle call site answers the frame's CALL with,
// itself again, on which the frame's own lookups of methods that follow
// find the step.
PyObject* step_call(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

// the step of a site whose failure stands at the script's instruction
// before its call (TO_BOOL, its last unit there)
int step_truth(PyObject* self) {
  const Ref answer = Ref::steal(stepped(self, nullptr));
  return answer ? 0 : -1;
}

// An attribute the step lacks: where the frame looks up a method on what an
// idle site answered, the step itself, which its call then calls.
PyObject* step_attribute(PyObject* self, PyObject* name) {
  PyObject* found = PyObject_GenericGetAttr(self, name);
  const Code* ours = nullptr;
  if (found != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError) ||
      standing(PyThreadState_Get(), &ours) != kMethod) {
    return found;
  }
  PyErr_Clear();
  return Py_NewRef(self);
}

PyObject* step_reading(PyObject* self, PyObject* value) {
  if (self != step_object) Py_RETURN_NOTIMPLEMENTED;  // a host's value & the step
  return stepped(self, value);
}

// a static type, made ready once per process: a heap type costs far more
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyNumberMethods step_number = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, step};
void fill_step_number() {
  step_number.nb_invert = step;  // an argument of a call the frame makes
  step_number.nb_bool = step_truth;
  step_number.nb_and = step_reading;
}
PyTypeObject step_type = {PyVarObject_HEAD_INIT(nullptr, 0) "vendrik.step"};
#pragma GCC diagnostic pop

int make_step_object() {
  if (step_object != nullptr) return 0;
  step_type.tp_basicsize = sizeof(PyObject);
  step_type.tp_flags = Py_TPFLAGS_DEFAULT;
  fill_step_number();
  step_type.tp_as_number = &step_number;
  step_type.tp_call = step_call;
  step_type.tp_getattro = step_attribute;
  if (done(PyType_Ready(&step_type)) < 0) return -1;
  // What readying made that only the type holds, never changed (the type
  // is immutable) and in no cycle the collector could break: its
  // dictionary, its slots' wrappers and its bases (object and itself, static
  // types the collector never walks), left out of the collector's walks.
  // The script's run has none of them to walk.
  Py_ssize_t at = 0;
  PyObject* value = nullptr;
  while (PyDict_Next(step_type.tp_dict, &at, nullptr, &value)) {
    if (PyType_IS_GC(Py_TYPE(value))) PyObject_GC_UnTrack(value);
  }
  for (PyObject* made_here : {step_type.tp_dict, step_type.tp_mro, step_type.tp_bases}) {
    PyObject_GC_UnTrack(made_here);
  }
  step_object = made(PyType_GenericAlloc(&step_type, 0));
  return step_object != nullptr ? 0 : -1;
}

constexpr int kMaxLabels = 32;
// more than the script has (a line past it fails the build: no constant
// writes out of its array)
constexpr int kLines = 256;

// a site that reads locals: a load and the step & it for each, in place of
// the negation
constexpr int reading_units(const Piece& p) {
  if (p.takes) return 1 + kBinaryCaches;  // the swap under the value, the &
  const int n = (p.reads & 1) + ((p.reads >> 1) & 1) + ((p.reads >> 2) & 1);
  return n == 0 ? 0 : n * (2 + kBinaryCaches) - 1;
}

// `lazy`: the code run under 3.15's lazy imports, which makes the imports
// of the body itself, so that they follow the interpreter's mode
constexpr int units_of(const Piece& p, bool lazy) {
  switch (p.is) {
    case Is::import_name:
      return lazy ? 4 : 0;
    case Is::import_from:
      return lazy ? 6 : 0;
    case Is::resume:
      return 1 + kResumeCaches;
    case Is::site:
      return p.before != kNowhere ? 2 + kBoolCaches + 1 + 3 : 3 + reading_units(p);
    case Is::branch:
    case Is::handler:
      return 3 + reading_units(p) + kJumpCaches + (kNotTaken ? 1 : 0);
    case Is::back:
      return 1 + kJumpCaches;
    case Is::callee:
      return 2 + reading_units(p);
    case Is::operand:
    case Is::callable:
      return 2;
    case Is::call:
      return 1 + kCallCaches;
    case Is::method:
      return 1 + kAttrCaches;
    case Is::call_kw:
      return 2 + kCallKwCaches;
    case Is::keep:
    case Is::close:
      return 3 + kBinaryCaches;
    case Is::give:
      return 4 + kBinaryCaches;
    case Is::ret:
      return 2;
    case Is::label:
      return 0;
    default:
      return 1;
  }
}

template <int N>
constexpr int units_of(const Piece (&pieces)[N], bool lazy = false) {
  int units = 0;
  for (const Piece& p : pieces) units += units_of(p, lazy);
  return units;
}

template <int N>
constexpr int sites_of(const Piece (&pieces)[N]) {
  int sites = 0;
  for (const Piece& p : pieces) sites += is_site(p.is) ? 1 : 0;
  return sites;
}

// A carrying code's instructions and tables, written at compile time: its
// pieces one after the other, its location and exception tables, and the
// tables that tell the step which site stands at an offset. `starts`: a
// site that begins a line stands at the line's first instruction before it
// steps.
template <int Units, int Sites>
struct Assembly {
  unsigned char code[2 * Units] = {};
  unsigned char lines[12 * Units] = {};  // an entry takes at most 12 bytes here
  int lines_size = 0;
  unsigned char regions[100] = {};
  int regions_size = 0;
  short site_at[Units] = {};
  Where where_at[Units] = {};
  Where sites[Sites] = {};
  bool decides[Sites] = {};
  bool handles[Sites] = {};
  bool defers[Sites] = {};
  unsigned char calls[Sites] = {};
  int assembled = 0;  // the units written, to hold against the units counted

  constexpr Assembly(const Piece* pieces, int count, const Region* table, int region_count,
                     int first_line, bool starts, bool lazy = false) {
    int label_at[kMaxLabels] = {};
    int units = 0;
    for (int i = 0; i < count; ++i) {
      if (pieces[i].is == Is::label) label_at[pieces[i].label] = units;
      units += units_of(pieces[i], lazy);
    }
    int to = 0, line = first_line, previous_line = -1, site = 0;
    bool started[kLines] = {};  // the lines a site has begun
    auto number = [this](unsigned v) {  // location table: six bits a byte, the lowest first
      while (v >= 64) {
        lines[lines_size++] = static_cast<unsigned char>(64 | (v & 63));
        v >>= 6;
      }
      lines[lines_size++] = static_cast<unsigned char>(v);
    };
    // one instruction and its caches at `where`
    auto put = [&](int opcode, int argument, Where where, int caches = 0) {
      const int n = 1 + caches;
      const int unit = to;
      code[2 * to] = static_cast<unsigned char>(opcode);
      code[2 * to + 1] = static_cast<unsigned char>(argument);
      for (int i = 1; i < n; ++i) code[2 * (to + i)] = CACHE;
      for (int i = 0; i < n; ++i) {
        site_at[unit + i] = kNoSite;
        where_at[unit + i] = where;
      }
      to += n;
      // an entry covers at most eight units: a longer run takes more
      for (int left = n; left > 0; left -= 8) {
        const int run = left < 8 ? left : 8;
        if (where == kNowhere) {
          lines[lines_size++] = static_cast<unsigned char>(0x80 | (15 << 3) | (run - 1));
          continue;
        }
        const Span& span = kSpans[where];
        lines[lines_size++] = static_cast<unsigned char>(0x80 | (14 << 3) | (run - 1));
        const int delta = span.line - line;
        number(delta < 0 ? (static_cast<unsigned>(-delta) << 1) | 1
                         : static_cast<unsigned>(delta) << 1);
        number(static_cast<unsigned>(span.end_line - span.line));
        number(static_cast<unsigned>(span.col) + 1);
        number(static_cast<unsigned>(span.end_col) + 1);
        line = span.line;
      }
    };
    for (int i = 0; i < count; ++i) {
      const Piece& p = pieces[i];
      switch (p.is) {
        case Is::resume:
          put(RESUME, 0, p.at, kResumeCaches);
          break;
        case Is::nop:
          put(NOP, 0, p.at);
          break;
        case Is::site:
        case Is::branch:
        case Is::handler:
        case Is::callee: {
          // the step object loaded where the site stands before it steps (a
          // line event's position), the step called at the site's span
          const bool begins = starts && kSpans[p.at].line != previous_line;
          // the line's first line event where the line starts here, as the
          // script's does; where the code comes back to it, the site's own
          const Where shown = begins && !started[kSpans[p.at].line] ? line_start(p.at) : p.at;
          started[kSpans[p.at].line] = true;
          put(LOAD_CONST, 0, shown);
          sites[site] = p.at;
          decides[site] = p.is == Is::branch || p.is == Is::handler;
          handles[site] = p.is == Is::handler;
          defers[site] = p.before != kNowhere;
          calls[site] = p.calls;
          // a site's step at its call's span, if it has one
          const Where step =
              (p.is == Is::site || p.is == Is::callee) && p.jump != kNowhere ? p.jump : p.at;
          if (p.takes) {
            // the step & the result under it
            put(SWAP, 2, step);
            put(BINARY_OP, NB_AND, step, kBinaryCaches);
          } else if (p.before != kNowhere) {
            put(TO_BOOL, 0, step, kBoolCaches - 1);
            put(CACHE, 0, p.before);
          } else if (p.reads == 0) {
            put(UNARY_NEGATIVE, 0, step);
          } else {
            // each local the statement reads, handed on with the step & it,
            // the last to the site's step
            int handing = -1;  // the unit of the & before
            for (int local = 0; local < 3; ++local) {
              if ((p.reads & (1 << local)) == 0) continue;
              if (handing >= 0) site_at[handing] = kHandsOn;
              put(LOAD_FAST_CHECK, local, p.at);
              handing = to;
              put(BINARY_OP, NB_AND, p.at, kBinaryCaches);
            }
          }
          // where its step stands: the negation, or the last &
          const int caches = p.before != kNowhere      ? kBoolCaches
                             : p.reads != 0 || p.takes ? kBinaryCaches
                                                       : 0;
          site_at[to - 1 - caches] = static_cast<short>(site++);
          if (p.is == Is::callee) break;
          if (p.is == Is::site) {
            put(POP_TOP, 0, step);
            if (p.before != kNowhere) {  // where a deferred failure is raised
              put(LOAD_CONST, 0, step);
              put(UNARY_NEGATIVE, 0, step);
              site_at[to - 1] = kDeferred;
              put(POP_TOP, 0, step);
            }
            break;
          }
          const int after = to + 1 + kJumpCaches;
          put(p.when ? POP_JUMP_IF_TRUE : POP_JUMP_IF_FALSE, label_at[p.label] - after, p.jump,
              kJumpCaches);
#ifdef NOT_TAKEN
          put(NOT_TAKEN, 0, p.jump);
#endif
          break;
        }
        case Is::back:
          put(JUMP_BACKWARD, to + 1 + kJumpCaches - label_at[p.label], p.at, kJumpCaches);
          break;
        case Is::ret:
          put(LOAD_CONST, 1, p.at);  // None
          put(RETURN_VALUE, 0, p.at);
          break;
        case Is::label:
          break;
        case Is::operand:
        case Is::callable:
          put(LOAD_CONST, 0, p.at);
          put(UNARY_INVERT, 0, p.at);
          site_at[to - 1] = p.is == Is::operand ? kArgument : kCallable;
          break;
        case Is::push_null:
          put(PUSH_NULL, 0, p.at);
          break;
        case Is::call:
          put(CALL, p.arg, p.at, kCallCaches);
          break;
        case Is::store:
          put(STORE_NAME, p.arg, p.at);
          break;
        case Is::load_none:
          put(LOAD_CONST, 1, p.at);
          break;
        case Is::unbind:
          put(DELETE_NAME, p.arg, p.at);
          break;
        case Is::keep:
        case Is::close:
        case Is::give:
          // the step & the value: the step loaded under it; a value given to
          // the carrier leaves the stack
          put(LOAD_CONST, 0, p.at);
          put(SWAP, 2, p.at);
          put(BINARY_OP, NB_AND, p.at, kBinaryCaches);
          site_at[to - 1 - kBinaryCaches] = p.is == Is::keep    ? kKeep
                                            : p.is == Is::close ? kClose
                                                                : kGive;
          if (p.is == Is::give) put(POP_TOP, 0, p.at);
          break;
        case Is::call_kw:
          put(LOAD_CONST, p.label, p.at);
          put(CALL_KW, p.arg, p.at, kCallKwCaches);
          break;
        case Is::method:
          put(LOAD_ATTR, (p.arg << 1) | 1, p.at, kAttrCaches);
          site_at[to - 1 - kAttrCaches] = kMethod;
          break;
        case Is::push_exc:
          put(PUSH_EXC_INFO, 0, p.at);
          break;
        case Is::pop_top:
          put(POP_TOP, 0, p.at);
          break;
        case Is::pop_except:
          put(POP_EXCEPT, 0, p.at);
          break;
        case Is::reraise:
          put(RERAISE, p.arg, p.at);
          break;
        case Is::copy:
          put(COPY, p.arg, p.at);
          break;
        case Is::import_name:
        case Is::import_from:
#ifdef LOAD_SMALL_INT
          if (!lazy) break;
          // level 0, the from-list, the import (its name's index shifted
          // past the lazy flags: 0, as the mode says), the name's store
          put(LOAD_SMALL_INT, 0, p.at);
          put(LOAD_CONST, p.is == Is::import_from ? p.label : 1, p.at);
          put(IMPORT_NAME, p.arg << 2, p.at);
          if (p.is == Is::import_from) put(IMPORT_FROM, static_cast<int>(p.before), p.at);
          put(STORE_NAME, p.reads, p.at);
          if (p.is == Is::import_from) put(POP_TOP, 0, p.at);
#endif
          break;
      }
      if (p.at != kNowhere) previous_line = kSpans[p.at].line;
      if (p.is == Is::push_exc || p.is == Is::reraise || p.is == Is::copy) previous_line = -1;
    }
    assembled = to;
    // exception table: six bits a byte, the highest first, an entry's
    // first byte marked
    auto entry = [this](unsigned v, unsigned char first) {
      int shift = 24;
      while (shift > 0 && (v >> shift) == 0) shift -= 6;
      for (; shift > 0; shift -= 6) {
        regions[regions_size++] = static_cast<unsigned char>(((v >> shift) & 63) | 64 | first);
        first = 0;
      }
      regions[regions_size++] = static_cast<unsigned char>((v & 63) | first);
    };
    for (int i = 0; i < region_count; ++i) {
      const Region& r = table[i];
      const int from = label_at[r.from];
      entry(static_cast<unsigned>(from), 0x80);
      entry(static_cast<unsigned>(label_at[r.to] - from), 0);
      entry(static_cast<unsigned>(label_at[r.target]), 0);
      entry(static_cast<unsigned>((r.depth << 1) | (r.lasti ? 1 : 0)), 0);
    }
  }
};

constexpr int kBodyUnits = units_of(kBodyCode), kBodySites = sites_of(kBodyCode);
constexpr int kCheckUnits = units_of(kCheckCode), kCheckSites = sites_of(kCheckCode);
constexpr Assembly<kBodyUnits, kBodySites> kBodyAssembly(
    kBodyCode, sizeof kBodyCode / sizeof kBodyCode[0], kBodyRegions,
    sizeof kBodyRegions / sizeof kBodyRegions[0], 1, true);
constexpr Assembly<kCheckUnits, kCheckSites> kCheckAssembly(
    kCheckCode, sizeof kCheckCode / sizeof kCheckCode[0], nullptr, 0, 44, true);
static_assert(kBodyAssembly.assembled == kBodyUnits && kCheckAssembly.assembled == kCheckUnits,
              "every piece writes the units it counts");
#if PY_VERSION_HEX >= 0x030F0000
constexpr int kLazyBodyUnits = units_of(kBodyCode, true);
constexpr Assembly<kLazyBodyUnits, kBodySites> kLazyBodyAssembly(
    kBodyCode, sizeof kBodyCode / sizeof kBodyCode[0], kBodyRegions,
    sizeof kBodyRegions / sizeof kBodyRegions[0], 1, true, true);
static_assert(kLazyBodyAssembly.assembled == kLazyBodyUnits, "every piece writes its units");
#endif
// the code of one site at a span, as a failing operation's entry shows it
constexpr int kSpanUnits = 1 + kResumeCaches + 3 + 2;
// its assembly's room: as much as the largest instruction takes, which the
// compiler sees written there on some path
constexpr int kSpanRoom = kSpanUnits > 1 + kAttrCaches ? kSpanUnits : 1 + kAttrCaches;

// The code object of an assembly, its frames those of `c`; `arguments`:
// check's three arguments its locals.
template <int U, int S>
PyObject* make_code(const Code& c, const Assembly<U, S>& a, bool arguments, bool body = false,
                    bool imports = false) {
  Ref bytecode = Ref::steal(
      made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(a.code), 2 * a.assembled)));
  Ref table = Ref::steal(
      made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(a.lines), a.lines_size)));
  Ref regions = Ref::steal(
      made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(a.regions), a.regions_size)));
  Ref consts;
  Ref names;
  if (body) {
    // the keyword names of the frame's own calls (kEncodingNames,
    // kDoraiseNames), and the from-lists of its own imports (kFrom...)
    Ref encoding = Ref::steal(made(tuple_of(k.encoding)));
    Ref doraise = Ref::steal(made(tuple_of(k.doraise)));
    Ref main_agent = Ref::steal(made(tuple_of(k.MainAgent)));
    Ref repair = Ref::steal(made(tuple_of(k.repair_json_args)));
    if (encoding && doraise && main_agent && repair) {
      consts =
          Ref::steal(imports ? made(tuple_of(step_object, Py_None, encoding.get(), doraise.get(),
                                             main_agent.get(), repair.get()))
                             : made(tuple_of(step_object, Py_None, encoding.get(), doraise.get())));
    }
  } else {
    consts = Ref::steal(made(tuple_of(step_object, Py_None)));
  }
  if (body) {
    // what the frame's own imports and stores name (kName...)
    PyObject* const named[] = {k.ast,
                               k.json,
                               k.os,
                               k.sys,
                               k.agents_main_agent,
                               k.MainAgent,
                               k.agents_base,
                               k.repair_json_args,
                               k.R,
                               k.py_compile,
                               k.ROOT,
                               k.r,
                               k.fixed,
                               k.v,
                               k.pkg,
                               k.src,
                               k.src_llm,
                               k.src_base,
                               k.src_td,
                               k.insert,
                               k.read,
                               k.count,
                               k.find,
                               k.get,
                               k.startswith,
                               k.split,
                               k.isdigit,
                               k.e};
    static_assert(sizeof named / sizeof named[0] == kFrameNames, "a name for each index");
    names = Ref::steal(made(PyTuple_New(kFrameNames)));
    if (!names) return nullptr;
    for (int i = 0; i < kFrameNames; ++i) PyTuple_SET_ITEM(names.get(), i, Py_NewRef(named[i]));
  }
  Ref filename = Ref::steal(made(PyUnicode_FromString("scripts/vendrik")));
  Ref function = Ref::steal(made(PyUnicode_FromString(c.function)));
  Ref no_names = Ref::steal(made(PyTuple_New(0)));
  Ref locals =
      Ref::steal(arguments ? made(tuple_of(k.name, k.cond, k.detail)) : Py_XNewRef(no_names.get()));
  if (!bytecode || !table || !regions || !consts || !filename || !function || !no_names ||
      !locals) {
    return nullptr;
  }
  // check's frames are a function's, name, cond and detail their locals;
  // the body's run at module level, over the module's globals
  const int count = arguments ? 3 : 0;
  const int flags = arguments ? CO_OPTIMIZED | CO_NEWLOCALS : 0;
  return made(reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
      count, 0, 0, count, kStackSize, flags, bytecode.get(), consts.get(),
      names ? names.get() : no_names.get(), locals.get(), no_names.get(), no_names.get(),
      filename.get(), function.get(), function.get(), c.first_line, table.get(), regions.get())));
}

template <int U, int S>
constexpr Code code_of(const char* function, int first_line, const Assembly<U, S>& a) {
  return {function, first_line, nullptr,   U,        a.site_at, a.where_at,
          a.sites,  a.decides,  a.handles, a.defers, a.calls,   S};
}

}  // namespace

constinit Code body_code = code_of("init scripts.vendrik", 1, kBodyAssembly);
constinit Code check_code = code_of("scripts.vendrik.check", 44, kCheckAssembly);
#if PY_VERSION_HEX >= 0x030F0000
constinit Code lazy_body_code = code_of("init scripts.vendrik", 1, kLazyBodyAssembly);

int make_lazy_body_code() noexcept {
  if (lazy_body_code.made == nullptr &&
      (lazy_body_code.made = make_code(lazy_body_code, kLazyBodyAssembly, false, true, true)) ==
          nullptr)
    return -1;
  return 0;
}
#endif

int make_codes() noexcept {
  if (make_step_object() < 0) return -1;
  if (body_code.made == nullptr &&
      (body_code.made = make_code(body_code, kBodyAssembly, false, true)) == nullptr)
    return -1;
  if (check_code.made == nullptr &&
      (check_code.made = make_code(check_code, kCheckAssembly, true)) == nullptr)
    return -1;
  return 0;
}

namespace {

// Task frames kept for reuse while the suite runs: a shelf for each of a
// few sizes, found by the size alone, a freed frame's first word the next
// on its shelf. A frame whose size finds the shelf taken by another size
// goes back to the interpreter. A host's thread may run check during the
// run too: every frame is made and freed under the interpreter's lock,
// which guards the shelves.
struct Shelf {
  std::size_t size;
  void* top;
};
constexpr std::size_t kShelves = 64;
constinit Shelf shelves[kShelves] = {};
constinit bool shelving = false;

Shelf& shelf_for(std::size_t size) noexcept { return shelves[(size / 8) % kShelves]; }

void* shelved(std::size_t size) noexcept {
  Shelf& shelf = shelf_for(size);
  void* p = shelf.top;
  if (p == nullptr || shelf.size != size) return nullptr;
  shelf.top = *static_cast<void**>(p);
  return p;
}

void free_frame(void* p, std::size_t size) noexcept {
  Shelf& shelf = shelf_for(size);
  if (shelving && (shelf.size == size || shelf.size == 0)) {
    shelf.size = size;
    *static_cast<void**>(p) = shelf.top;
    shelf.top = p;
    return;
  }
  PyMem_Free(p);
}

}  // namespace

void shelve_task_frames() noexcept { shelving = true; }

void free_task_frames() noexcept {
  shelving = false;
  for (Shelf& shelf : shelves) {
    while (shelf.top != nullptr) {
      void* p = shelf.top;
      shelf.top = *static_cast<void**>(p);
      PyMem_Free(p);
    }
    shelf.size = 0;
  }
}

void* Task::promise_type::operator new(std::size_t size) noexcept {
  void* p = shelved(size);
  if (p == nullptr) p = PyMem_Malloc(size);
#ifdef VENDRIK_FAULT_INJECTION
  if (p != nullptr && fault_due()) {
    free_frame(p, size);
    p = nullptr;
  }
#endif
  return p;
}

void Task::promise_type::operator delete(void* p, std::size_t size) noexcept {
  free_frame(p, size);
}

bool Task::await_ready() noexcept {
  if (h_) return false;
  // no memory for the task's frame: its run fails here
  if (Carrier* c = innermost(PyThreadState_Get()); c != nullptr) c->run->no_memory();
  return true;
}

Where Run::site() const noexcept {
  const Carrier* c = carrier_;
  if (c == nullptr) return here_;
  return c->code->sites[c->reached >= 0 ? c->reached : 0];
}

void Run::no_memory() noexcept {
  if (failed_) return;
  PyErr_NoMemory();
  fail(site());
}

namespace {

// The span of the frame's own entry on `exc`: where a trace function (at
// a line event) or the interpreter raised between two steps, so that the
// entry names the line being started, not the one before. -1 when the
// exception carries no entry of the frame.
int raised_at(const Code& code, PyObject* exc) {
  int where = -1;
  Ref tb = Ref::steal(PyException_GetTraceback(exc));
  if (tb && PyTraceBack_Check(tb.get())) {
    auto* first = reinterpret_cast<PyTracebackObject*>(tb.get());
    PyCodeObject* c = PyFrame_GetCode(first->tb_frame);
    const int unit = first->tb_lasti / 2;
    if (reinterpret_cast<PyObject*>(c) == code.made && unit >= 0 && unit < code.units &&
        code.where_at[unit] != kNowhere) {
      where = code.where_at[unit];
    }
    Py_DECREF(c);
  }
  return where;
}

int raised_at(const Code& code) {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return -1;
  const int where = raised_at(code, exc);
  PyErr_SetRaisedException(exc);
  return where;
}

void aim(PyObject* exc, const Code& code, Where where, PyObject* globals, PyObject* locals);

}  // namespace

void Run::arrived(bool taken) noexcept {
  if (!failed_ || carrier_ == nullptr) return;  // the frame's own exception
  failed_ = false;
  // the frame's own entry, at the site whose step failed: at the span of
  // the operation instead
  Ref exc = Ref::steal(PyErr_GetHandledException());
  if (exc) aim(exc.get(), *carrier_->code, here_, globals_, globals_);
  if (taken) {
    failing_ = Ref();
  } else {
    passed_on_ = true;
  }
}

bool Run::frame(Code& code, Task task, PyObject* const* check_arguments) noexcept {
  if (failed_) return false;
  here_ = code.sites[0];
  if (!task.handle()) {
    no_memory();
    aim_entry(code, here_, globals_, check_arguments == nullptr ? globals_ : nullptr);
    return false;
  }
  Carrier c;
  c.code = &code;
  c.run = this;
  c.thread = PyThreadState_Get();
  c.waiting = task.handle();
  c.next = carriers;
  if (carriers != nullptr) carriers->back = &c.next;
  c.back = &carriers;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"  // taken out again before this returns
  carriers = &c;
#pragma GCC diagnostic pop
  Carrier* outer_run = carrier_;
  carrier_ = &c;
  PyObject* result;
  if (check_arguments == nullptr) {
    result = PyEval_EvalCode(code.made, globals_, globals_);
  } else {
    PyObject* function = process.check_function;
    Ref own;
    if (function == nullptr || PyFunction_GET_GLOBALS(function) != globals_) {
      own = Ref::steal(PyFunction_New(code.made, globals_));
      function = own.get();
    }
    result =
        function == nullptr ? nullptr : PyObject_Vectorcall(function, check_arguments, 3, nullptr);
  }
  result = made(result);
  bool aimed = false;
  if (result == nullptr) {
    // an operation's exception, or one the frame raised in its place (a
    // trace function's, the interpreter's): at the site it stands at, else
    // the site reached
    PyObject* exc = PyErr_GetRaisedException();
    const bool operations = (failed_ || passed_on_) && (!failing_ || exc == failing_.get());
    aimed = operations && passed_on_;  // at the handler already
    failed_ = operations;
    PyErr_SetRaisedException(exc);
    if (!operations) {
      const int at = raised_at(code);
      here_ = at >= 0 ? static_cast<Where>(at) : site();
    }
    failing_ = Ref();
  }
  if (c.kept) {
    // a file the frame opened whose reading failed: closed, the failure kept
    PyObject* pending = PyErr_GetRaisedException();
    const Ref closed = Ref::steal(PyObject_CallMethodNoArgs(c.kept.get(), k.close));
    if (!closed) PyErr_Clear();
    c.kept = Ref();
    PyErr_SetRaisedException(pending);
  }
  *c.back = c.next;
  if (c.next != nullptr) c.next->back = c.back;
  carrier_ = outer_run;
  if (result != nullptr) {
    Py_DECREF(result);
    // the frame ended before the task (it waits for a site the frame never
    // reached): the rest runs at once, from where it waits
    if (c.waiting && !task.handle().done()) c.waiting.resume();
    if (!failed_) return true;
  }
  failed_ = true;
  if (!aimed) aim_entry(code, here_, globals_, check_arguments == nullptr ? globals_ : nullptr);
  return false;
}

namespace {

// The code of one site at `where`, of the function whose frames stand at
// it: where a traceback entry shows a failing operation. Made for the entry,
// which keeps it; a run fails once, at its end at the latest.
constexpr int kSpanStep = 1 + kResumeCaches;  // the unit of its step's load
Ref span_code(const Code& carrier, Where where) {
  const Piece pieces[] = {piece::resume(where), piece::site(where), piece::ret(where)};
  const Assembly<kSpanRoom, 1> one(pieces, 3, nullptr, 0, carrier.first_line, false);
  return Ref::steal(make_code(carrier, one, false));  // its locals a mapping
}

// Makes the newest entry of the raised exception `exc` (a new reference,
// given back raised) the one `aim_entry` describes.
void aim_raised(PyObject* exc, const Code& code, Where where, PyObject* globals, PyObject* locals) {
  Ref tb = Ref::steal(PyException_GetTraceback(exc));
  PyObject* next = tb.get();  // what the entry goes in front of
  Ref frame_locals;
  if (tb && PyTraceBack_Check(tb.get())) {
    auto* first = reinterpret_cast<PyTracebackObject*>(tb.get());
    PyCodeObject* c = PyFrame_GetCode(first->tb_frame);
    if (reinterpret_cast<PyObject*>(c) == code.made) {
      // the frame's own entry, at its site: kept where the site stands at
      // the span, else replaced by one at the span
      const int unit = first->tb_lasti / 2;
      if (unit >= 0 && unit < code.units && code.where_at[unit] == where) {
        Py_DECREF(c);
        PyErr_SetRaisedException(exc);
        return;
      }
      next = reinterpret_cast<PyObject*>(first->tb_next);
      if (locals == nullptr) frame_locals = Ref::steal(PyFrame_GetLocals(first->tb_frame));
    }
    Py_DECREF(c);
  }
  if (locals == nullptr) locals = frame_locals.get();
  Ref empty;
  if (locals == nullptr) locals = (empty = Ref::steal(PyDict_New())).get();
  Ref shown = locals != nullptr ? span_code(code, where) : Ref();
  PyObject* frame =
      shown
          ? reinterpret_cast<PyObject*>(PyFrame_New(
                PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(shown.get()), globals, locals))
          : nullptr;
  if (frame == nullptr) {
    PyErr_Clear();  // no memory for the entry: the exception goes on with what it has
    PyErr_SetRaisedException(exc);
    return;
  }
  if (next != tb.get()) PyException_SetTraceback(exc, next != nullptr ? next : Py_None);
  PyErr_SetRaisedException(exc);
  const int pushed = PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame));
  Py_DECREF(frame);
  if (pushed < 0) return;
  exc = PyErr_GetRaisedException();
  Ref entry = Ref::steal(PyException_GetTraceback(exc));
  if (entry) {
    auto* shown_entry = reinterpret_cast<PyTracebackObject*>(entry.get());
    shown_entry->tb_lasti = 2 * kSpanStep;
    shown_entry->tb_lineno = kSpans[where].line;
  }
  PyErr_SetRaisedException(exc);
}

void aim(PyObject* exc, const Code& code, Where where, PyObject* globals, PyObject* locals) {
  [[maybe_unused]] const NoFaults building_an_entry;
  PyObject* pending = PyErr_GetRaisedException();
  aim_raised(Py_NewRef(exc), code, where, globals, locals);
  Py_XDECREF(PyErr_GetRaisedException());
  PyErr_SetRaisedException(pending);
}

}  // namespace

void aim_entry(const Code& code, Where where, PyObject* globals, PyObject* locals) noexcept {
  [[maybe_unused]] const NoFaults building_an_entry;
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  aim_raised(exc, code, where, globals, locals);
}

void name_error(PyObject* name) noexcept {
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  // as the interpreter's own, so that the printer can suggest a near name
  PyObject* exc = PyErr_GetRaisedException();
  if (PyObject_SetAttr(exc, k.name, name) < 0) PyErr_Clear();
  PyErr_SetRaisedException(exc);
}

}  // namespace vendrik
