// The frames that carry the suite's statements. Each statement runs in a
// frame of the interpreter whose code is "scripts/vendrik": a row of call
// sites, each calling the one step function below, which resumes the task
// (a coroutine of C++ statements) that waits for that site. Host code called
// during a statement finds that frame as its caller, at the line and span of
// the site; a failing operation's traceback entry points at its own span.
//
// The code objects are made once per process from fixed data (the sites and
// spans kept with the constants): never from the suite's script or any text
// of its statements, and nothing is compiled.
#include "constants.hpp"

#include <frameobject.h>
#include <opcode.h>

#include <utility>

namespace vendrik {

namespace {

constinit Carrier* active = nullptr;  // the innermost frame running a task

// Every code object is the same few instructions: RESUME, then a call site
// for every site (LOAD_CONST of the step object, UNARY_NEGATIVE, which calls
// its step, POP_TOP), then LOAD_CONST None and RETURN_VALUE. The opcodes come
// from the interpreter's own header. Only RESUME has inline caches (on 3.15
// and later), as many as the interpreter's own empty code gives it
// (tests/test_frame.py holds the codes to dis).
constexpr Py_ssize_t kSite = 6, kEpilogue = 4;  // in bytes
constinit Py_ssize_t prologue = 0;              // RESUME and its caches
constinit PyObject* step_object = nullptr;

// A call site's step (the step object's negation): resumes the task waiting
// for this site of the frame that called it; every other call does nothing.
PyObject* step(PyObject*) {
  Carrier* c = active;
  PyThreadState* thread = PyThreadState_Get();
  if (c == nullptr || c->thread != thread || thread->current_frame == nullptr) {
    Py_RETURN_NONE;
  }
  // called from elsewhere (by host code that found it): not the carrier's
  // frame, known by its address once its code has been seen there
  if (thread->current_frame != c->frame) {
    if (c->frame != nullptr) Py_RETURN_NONE;
    PyObject* code = PyUnstable_InterpreterFrame_GetCode(thread->current_frame);
    const bool ours = code == c->code->made;
    Py_XDECREF(code);
    if (!ours) Py_RETURN_NONE;
    c->frame = thread->current_frame;
  }
  const Py_ssize_t offset = PyUnstable_InterpreterFrame_GetLasti(thread->current_frame);
  const Py_ssize_t index = (offset - prologue) / kSite;
  if (index < 0 || index >= c->code->site_count) Py_RETURN_NONE;
  // The frame steps its sites one after the other; any other site is a jump
  // (a debugger's, a trace function setting f_lineno), which the statements
  // waiting here cannot follow: the run ends with it, never runs on as if
  // it had not been made.
  if (index != c->reached + 1) {
    const int from = c->reached + 1 < c->code->site_count ? c->reached + 1 : c->reached;
    PyErr_Format(PyExc_RuntimeError,
                 "scripts.vendrik cannot jump from line %d to line %d: its statements run "
                 "in the order of the script",
                 kSpans[c->code->sites[from]].line, kSpans[c->code->sites[index]].line);
    return nullptr;
  }
  c->reached = static_cast<int>(index);
  // no task waits while one runs; a site this path passes by
  if (!c->waiting || c->reached < c->target) Py_RETURN_NONE;
  std::coroutine_handle<> waiting = c->waiting;
  c->waiting = nullptr;
  waiting.resume();
  if (c->run->failed()) return nullptr;
  Py_RETURN_NONE;
}

// a static type, made ready once per process: a heap type costs far more
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyNumberMethods step_number = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, step};
PyTypeObject step_type = {PyVarObject_HEAD_INIT(nullptr, 0) "vendrik.step"};
#pragma GCC diagnostic pop

void varint(char*& at, unsigned v) {
  while (v >= 64) {
    *at++ = static_cast<char>(64 | (v & 63));
    v >>= 6;
  }
  *at++ = static_cast<char>(v);
}

// Location entries (the long form) for `units` code units at `span`.
void locate(char*& at, int& line, const Span& span, Py_ssize_t units) {
  while (units > 0) {
    const Py_ssize_t n = units < 8 ? units : 8;
    units -= n;
    *at++ = static_cast<char>(0x80 | (14 << 3) | (n - 1));
    const int delta = span.line - line;
    varint(at, delta < 0 ? (static_cast<unsigned>(-delta) << 1) | 1
                         : static_cast<unsigned>(delta) << 1);
    varint(at, static_cast<unsigned>(span.end_line - span.line));
    varint(at, static_cast<unsigned>(span.col) + 1);
    varint(at, static_cast<unsigned>(span.end_col) + 1);
    line = span.line;
  }
}

int make_step_object() {
  if (step_object != nullptr) return 0;
  // RESUME's caches: those that follow it in the interpreter's empty code
  Ref empty =
      Ref::steal(made(reinterpret_cast<PyObject*>(PyCode_NewEmpty("scripts/vendrik", "", 1))));
  if (!empty) return -1;
  Ref bytes = Ref::steal(made(PyCode_GetCode(reinterpret_cast<PyCodeObject*>(empty.get()))));
  if (!bytes) return -1;
  const char* units = PyBytes_AS_STRING(bytes.get());
  Py_ssize_t size = 2;
  while (size + 2 <= PyBytes_GET_SIZE(bytes.get()) && units[size] == CACHE) size += 2;
  if (static_cast<unsigned char>(units[0]) != RESUME) {
    PyErr_SetString(PyExc_SystemError, "the interpreter's empty code does not begin with RESUME");
    return -1;
  }
  prologue = size;
  step_type.tp_basicsize = sizeof(PyObject);
  step_type.tp_flags = Py_TPFLAGS_DEFAULT;
  step_type.tp_as_number = &step_number;
  if (done(PyType_Ready(&step_type)) < 0) return -1;
  step_object = made(PyType_GenericAlloc(&step_type, 0));
  return step_object != nullptr ? 0 : -1;
}

// A buffer of the interpreter's allocator, freed when it goes.
struct Buffer {
  explicit Buffer(Py_ssize_t size) : p(static_cast<char*>(PyMem_Malloc(size))) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { PyMem_Free(p); }
  char* p;
};

// The code of `c`: its sites, one after the other.
PyObject* make_code(const Code& c) {
  const Py_ssize_t sites = c.site_count;
  const Py_ssize_t size = prologue + sites * kSite + kEpilogue;
  // an entry of up to 8 units takes at most 1 + 4 * 3 bytes here
  Buffer code_buffer(size), table_buffer(13 * (size / 2 + sites + 2));
  if (code_buffer.p == nullptr || table_buffer.p == nullptr) {
    PyErr_NoMemory();
    return nullptr;
  }
  char* to = code_buffer.p;
  char* at = table_buffer.p;
  int line = c.first_line;
  // instructions (opcode, argument) at one location
  auto put = [&](std::initializer_list<std::pair<int, int>> instructions, const Span& span) {
    for (auto [opcode, argument] : instructions) {
      *to++ = static_cast<char>(opcode);
      *to++ = static_cast<char>(argument);
    }
    locate(at, line, span, static_cast<Py_ssize_t>(instructions.size()));
  };
  const Span& first = kSpans[c.sites[0]];
  const Span& last = kSpans[c.sites[sites - 1]];
  put({{RESUME, 0}}, first);
  for (Py_ssize_t i = 2; i < prologue; i += 2) put({{CACHE, 0}}, first);
  // the step object loaded where the site stands before it steps (a line
  // event's position), the step called at the site's span
  for (Py_ssize_t i = 0; i < sites; ++i) {
    if (c.starts[i] == c.sites[i]) {
      put({{LOAD_CONST, 0}, {UNARY_NEGATIVE, 0}, {POP_TOP, 0}}, kSpans[c.sites[i]]);
    } else {
      put({{LOAD_CONST, 0}}, kSpans[c.starts[i]]);
      put({{UNARY_NEGATIVE, 0}, {POP_TOP, 0}}, kSpans[c.sites[i]]);
    }
  }
  put({{LOAD_CONST, 1}, {RETURN_VALUE, 0}}, last);  // None
  Ref bytecode = Ref::steal(made(PyBytes_FromStringAndSize(code_buffer.p, size)));
  Ref table = Ref::steal(made(PyBytes_FromStringAndSize(table_buffer.p, at - table_buffer.p)));
  Ref consts = Ref::steal(made(PyTuple_Pack(2, step_object, Py_None)));
  Ref filename = Ref::steal(made(PyUnicode_FromString("scripts/vendrik")));
  Ref function = Ref::steal(made(PyUnicode_FromString(c.function)));
  Ref no_names = Ref::steal(made(PyTuple_New(0)));
  Ref locals = Ref::steal(c.takes_check_arguments ? made(PyTuple_Pack(3, k.name, k.cond, k.detail))
                                                  : Py_XNewRef(no_names.get()));
  Ref no_table = Ref::steal(made(PyBytes_FromStringAndSize(nullptr, 0)));
  if (!bytecode || !table || !consts || !filename || !function || !no_names || !locals ||
      !no_table) {
    return nullptr;
  }
  // check's frames are a function's, name, cond and detail their locals;
  // the body's run at module level, over the module's globals
  const int arguments = c.takes_check_arguments ? 3 : 0;
  const int flags = c.takes_check_arguments ? CO_OPTIMIZED | CO_NEWLOCALS : 0;
  return made(reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
      arguments, 0, 0, arguments, 1, flags, bytecode.get(), consts.get(), no_names.get(),
      locals.get(), no_names.get(), no_names.get(), filename.get(), function.get(), function.get(),
      c.first_line, table.get(), no_table.get())));
}

}  // namespace

constinit Code body_code = {"init scripts.vendrik", 1, false, kBodySites, kBodyStarts.at,
                            kBodySiteCount};
constinit Code check_code = {"scripts.vendrik.check", 44, true, kCheckSites, kCheckStarts.at,
                             kCheckSiteCount};

int make_codes() noexcept {
  if (make_step_object() < 0) return -1;
  for (Code* c : {&body_code, &check_code}) {
    if (c->made == nullptr && (c->made = make_code(*c)) == nullptr) return -1;
  }
  return 0;
}

void* Task::promise_type::operator new(std::size_t size) noexcept {
  void* p = PyMem_Malloc(size);
#ifdef VENDRIK_FAULT_INJECTION
  if (p != nullptr && fault_due()) {
    PyMem_Free(p);
    p = nullptr;
  }
#endif
  return p;
}

void Task::promise_type::operator delete(void* p) noexcept { PyMem_Free(p); }

bool Task::await_ready() noexcept {
  if (h_) return false;
  // no memory for the task's frame: its run fails here
  if (active != nullptr) active->run->no_memory();
  return true;
}

SiteWait Run::at(Where site) noexcept {
  Carrier* c = carrier_;
  if (c == nullptr || failed_) return {nullptr, 0};
  // the frame's next site of that span, passing by those of paths not taken
  // (an except branch, check's other branch: never more than a few)
  const int from = c->reached > 0 ? c->reached : 0;
  const int end = from + 8 < c->code->site_count ? from + 8 : c->code->site_count;
  for (int i = from; i < end; ++i) {
    if (c->code->sites[i] == site) return {c, i};
  }
  return {nullptr, 0};  // not ahead: go on where the frame is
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

// The span of the frame's own entry on the pending exception: where a trace
// function (at a line event) or the interpreter raised between two steps,
// so that the entry names the line being started, not the one before. -1
// when the exception carries no entry of the frame.
int raised_at(const Code& code) {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return -1;
  int where = -1;
  Ref tb = Ref::steal(PyException_GetTraceback(exc));
  if (tb && PyTraceBack_Check(tb.get())) {
    auto* first = reinterpret_cast<PyTracebackObject*>(tb.get());
    PyCodeObject* c = PyFrame_GetCode(first->tb_frame);
    if (reinterpret_cast<PyObject*>(c) == code.made && first->tb_lasti >= prologue) {
      const Py_ssize_t at = (first->tb_lasti - prologue) / kSite;
      if (at >= code.site_count) {
        where = code.sites[code.site_count - 1];
      } else {
        // before the site steps (its line event), or at its step
        where = (first->tb_lasti - prologue) % kSite == 0 ? code.starts[at] : code.sites[at];
      }
    }
    Py_DECREF(c);
  }
  PyErr_SetRaisedException(exc);
  return where;
}

}  // namespace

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
  c.outer = active;
  Carrier* outer_run = carrier_;
  active = &c;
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
  // a failure of the frame's own, not of an operation: at the site it stands
  // at, else the site reached
  if (result == nullptr && !failed_) {
    const int at = raised_at(code);
    here_ = at >= 0 ? static_cast<Where>(at) : site();
  }
  active = c.outer;
  carrier_ = outer_run;
  if (result != nullptr) {
    Py_DECREF(result);
    // the frame ended before the task (it waits for a site the frame never
    // reached): the rest runs at once, from where it waits
    if (c.waiting && !task.handle().done()) c.waiting.resume();
    if (!failed_) return true;
  }
  failed_ = true;
  aim_entry(code, here_, globals_, check_arguments == nullptr ? globals_ : nullptr);
  return false;
}

namespace {

// The code of one site at `where`, of the function whose frames stand at
// it: where a traceback entry shows a failing operation. Made for the entry,
// which keeps it; a run fails once, at its end at the latest.
Ref span_code(const Code& carrier, Where where) {
  const Where site = where;
  const Code one = {carrier.function, carrier.first_line, false, &site, &site, 1};
  return Ref::steal(make_code(one));
}

}  // namespace

void aim_entry(const Code& code, Where where, PyObject* globals, PyObject* locals) noexcept {
  [[maybe_unused]] const NoFaults building_an_entry;
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  Ref tb = Ref::steal(PyException_GetTraceback(exc));
  PyObject* next = tb.get();  // what the entry goes in front of
  Ref frame_locals;
  if (tb && PyTraceBack_Check(tb.get())) {
    auto* first = reinterpret_cast<PyTracebackObject*>(tb.get());
    PyCodeObject* c = PyFrame_GetCode(first->tb_frame);
    if (reinterpret_cast<PyObject*>(c) == code.made) {
      // the frame's own entry, at its site: replaced by one at the span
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
    shown_entry->tb_lasti = static_cast<int>(prologue);
    shown_entry->tb_lineno = kSpans[where].line;
  }
  PyErr_SetRaisedException(exc);
}

void name_error(PyObject* name) noexcept {
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  // as the interpreter's own, so that the printer can suggest a near name
  PyObject* exc = PyErr_GetRaisedException();
  if (PyObject_SetAttr(exc, k.name, name) < 0) PyErr_Clear();
  PyErr_SetRaisedException(exc);
}

}  // namespace vendrik
