// The frames that carry the suite's statements. Each statement runs in a
// frame of the interpreter whose code is "scripts/vendrik": a row of call
// sites, each calling the one step function below, which resumes the task
// (a coroutine of C++ statements) that waits for that site. Host code called
// during a statement finds that frame as its caller, at the line and span of
// the site; a failing operation's traceback entry points at its own span.
//
// The code objects are made once per process from a small template, compiled
// here and cut into its prologue, one call site and its epilogue: never from
// the suite's script or any text of its statements.
#include "constants.hpp"

#include <frameobject.h>

namespace vendrik {

namespace {

constinit Carrier* active = nullptr;  // the innermost frame running a task

// The template: one function with one call site, one with two.
constexpr const char kTemplate[] =
    "def a(name, cond, detail):\n"
    " (b'' if 1 else 0)()\n"
    "def b(name, cond, detail):\n"
    " (b'' if 1 else 0)()\n"
    " (b'' if 1 else 0)()\n";

struct Cut {
  PyObject* code = nullptr;  // the one-site function's code, the base of every code made
  PyObject* bytes = nullptr;
  Py_ssize_t prologue = 0, site = 0, epilogue = 0;  // in bytes
  Py_ssize_t callee = -1;                           // index of b'' among its constants
  PyObject* step = nullptr;
};
constinit Cut cut = {};

// A call site's step: resumes the task waiting for this site of the
// frame that called it; every other call does nothing.
PyObject* step(PyObject*, PyObject*) {
  Carrier* c = active;
  PyThreadState* thread = PyThreadState_Get();
  if (c == nullptr || c->resuming || c->thread != thread || thread->current_frame == nullptr) {
    Py_RETURN_NONE;
  }
  PyObject* code = PyUnstable_InterpreterFrame_GetCode(thread->current_frame);
  const bool ours = code == c->code->made;
  Py_XDECREF(code);
  if (!ours) Py_RETURN_NONE;  // called from elsewhere: by host code that found it
  const Py_ssize_t offset = PyUnstable_InterpreterFrame_GetLasti(thread->current_frame);
  const Py_ssize_t index = (offset - cut.prologue) / cut.site;
  if (index < 0 || index >= c->code->site_count) Py_RETURN_NONE;
  c->reached = static_cast<int>(index);
  if (!c->waiting || c->reached < c->target) Py_RETURN_NONE;  // a site this path passes by
  std::coroutine_handle<> waiting = c->waiting;
  c->waiting = nullptr;
  c->resuming = true;
  waiting.resume();
  c->resuming = false;
  if (c->run->failed()) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef step_def = {"step", step, METH_NOARGS, nullptr};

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
    varint(at, delta < 0 ? (static_cast<unsigned>(-delta) << 1) | 1 : static_cast<unsigned>(delta) << 1);
    varint(at, static_cast<unsigned>(span.end_line - span.line));
    varint(at, static_cast<unsigned>(span.col) + 1);
    varint(at, static_cast<unsigned>(span.end_col) + 1);
    line = span.line;
  }
}

int make_cut() {
  if (cut.code != nullptr) return 0;
  Ref module = Ref::steal(made(Py_CompileString(kTemplate, "scripts/vendrik", Py_file_input)));
  if (!module) return -1;
  PyObject* consts = reinterpret_cast<PyCodeObject*>(module.get())->co_consts;
  PyObject* functions[2] = {nullptr, nullptr};
  int found = 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts) && found < 2; ++i) {
    if (PyCode_Check(PyTuple_GET_ITEM(consts, i))) functions[found++] = PyTuple_GET_ITEM(consts, i);
  }
  if (found < 2) {
    PyErr_SetString(PyExc_SystemError, "the frame template did not compile as expected");
    return -1;
  }
  Ref one = Ref::steal(made(PyCode_GetCode(reinterpret_cast<PyCodeObject*>(functions[0]))));
  Ref two = Ref::steal(made(PyCode_GetCode(reinterpret_cast<PyCodeObject*>(functions[1]))));
  if (!one || !two) return -1;
  const char* a = PyBytes_AS_STRING(one.get());
  const char* b = PyBytes_AS_STRING(two.get());
  const Py_ssize_t na = PyBytes_GET_SIZE(one.get()), nb = PyBytes_GET_SIZE(two.get());
  const Py_ssize_t g = nb - na;
  Py_ssize_t p = 0;
  auto same = [](const char* x, const char* y, Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  };
  // the prologue: where the two-site body repeats its site once more
  for (; p + g <= na; p += 2) {
    if (same(a, b, p + g) && same(b + p, b + p + g, g) && same(a + p + g, b + p + 2 * g, na - p - g))
      break;
  }
  PyObject* fconsts = reinterpret_cast<PyCodeObject*>(functions[0])->co_consts;
  Py_ssize_t callee = -1;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(fconsts); ++i) {
    PyObject* c = PyTuple_GET_ITEM(fconsts, i);
    if (PyBytes_CheckExact(c) && PyBytes_GET_SIZE(c) == 0) callee = i;
  }
  if (g <= 0 || p + g > na || callee < 0) {
    PyErr_SetString(PyExc_SystemError, "the frame template did not compile as expected");
    return -1;
  }
  PyObject* made_step = made(PyCFunction_New(&step_def, nullptr));
  if (made_step == nullptr) return -1;
  cut.step = made_step;
  cut.bytes = one.release();
  cut.code = Py_NewRef(functions[0]);
  cut.prologue = p;
  cut.site = g;
  cut.epilogue = na - p - g;
  cut.callee = callee;
  return 0;
}

// A buffer of the interpreter's allocator, freed when it goes.
struct Buffer {
  explicit Buffer(Py_ssize_t size) : p(static_cast<char*>(PyMem_Malloc(size))) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { PyMem_Free(p); }
  char* p;
};

// The code of `c`: its sites, then behind the return one site for every span.
PyObject* make_code(const Code& c) {
  const Py_ssize_t sites = c.site_count, phantoms = kSpanCount;
  const Py_ssize_t size = cut.prologue + (sites + phantoms) * cut.site + cut.epilogue;
  // an entry of up to 8 units takes at most 1 + 4 * 3 bytes here
  Buffer code_buffer(size), table_buffer(13 * (size / 2 + sites + phantoms + 2));
  if (code_buffer.p == nullptr || table_buffer.p == nullptr) {
    PyErr_NoMemory();
    return nullptr;
  }
  const char* from = PyBytes_AS_STRING(cut.bytes);
  char* to = code_buffer.p;
  char* at = table_buffer.p;
  int line = c.first_line;
  auto copy = [&](Py_ssize_t start, Py_ssize_t n, const Span& span) {
    for (Py_ssize_t i = 0; i < n; ++i) *to++ = from[start + i];
    locate(at, line, span, n / 2);
  };
  copy(0, cut.prologue, kSpans[c.sites[0]]);
  for (Py_ssize_t i = 0; i < sites; ++i) copy(cut.prologue, cut.site, kSpans[c.sites[i]]);
  copy(cut.prologue + cut.site, cut.epilogue, kSpans[c.sites[sites - 1]]);
  for (Py_ssize_t i = 0; i < phantoms; ++i) copy(cut.prologue, cut.site, kSpans[i]);
  Ref bytecode = Ref::steal(made(PyBytes_FromStringAndSize(code_buffer.p, size)));
  Ref table = Ref::steal(made(PyBytes_FromStringAndSize(table_buffer.p, at - table_buffer.p)));

  // the template's constants, the step in place of b''
  PyObject* base = reinterpret_cast<PyCodeObject*>(cut.code)->co_consts;
  Ref consts = Ref::steal(made(PyTuple_New(PyTuple_GET_SIZE(base))));
  if (!bytecode || !table || !consts) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(base); ++i) {
    PyTuple_SET_ITEM(consts.get(), i, Py_NewRef(i == cut.callee ? cut.step : PyTuple_GET_ITEM(base, i)));
  }
  Ref filename = Ref::steal(made(PyUnicode_FromString("scripts/vendrik")));
  Ref function = Ref::steal(made(PyUnicode_FromString(c.function)));
  Ref first_line = Ref::steal(made(PyLong_FromLong(c.first_line)));
  Ref zero = Ref::steal(made(PyLong_FromLong(0)));
  Ref flags = Ref::steal(made(PyLong_FromLong(reinterpret_cast<PyCodeObject*>(cut.code)->co_flags &
                                              ~(CO_OPTIMIZED | CO_NEWLOCALS))));
  Ref no_names = Ref::steal(made(PyTuple_New(0)));
  static constexpr const char* kKeywords[] = {
      "co_code",        "co_consts", "co_linetable", "co_filename", "co_name",  "co_qualname",
      "co_firstlineno", "co_flags",  "co_argcount",  "co_varnames", "co_nlocals"};
  // check's frames keep the template's flags and three arguments as their locals
  const Py_ssize_t given = c.takes_check_arguments ? 7 : 11;
  Ref keywords = Ref::steal(made(PyTuple_New(given)));
  if (!filename || !function || !first_line || !zero || !flags || !no_names || !keywords)
    return nullptr;
  for (Py_ssize_t i = 0; i < given; ++i) {
    PyObject* keyword = made(PyUnicode_InternFromString(kKeywords[i]));
    if (keyword == nullptr) return nullptr;
    PyTuple_SET_ITEM(keywords.get(), i, keyword);
  }
  Ref replace = Ref::steal(made(PyUnicode_InternFromString("replace")));
  if (!replace) return nullptr;
  PyObject* args[] = {cut.code,       bytecode.get(),  consts.get(), table.get(),
                      filename.get(), function.get(),  function.get(), first_line.get(),
                      flags.get(),    zero.get(),      no_names.get(), zero.get()};
  return made(PyObject_VectorcallMethod(replace.get(), args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                        keywords.get()));
}

}  // namespace

constinit Code body_code = {"init scripts.vendrik", 1, false, kBodySites, kBodySiteCount};
constinit Code check_code = {"scripts.vendrik.check", 44, true, kCheckSites, kCheckSiteCount};

int make_codes() noexcept {
  if (make_cut() < 0) return -1;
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
  for (int i = c->reached; i < c->code->site_count; ++i) {
    if (i >= 0 && c->code->sites[i] == site) return {c, i};
  }
  return {nullptr, 0};  // not ahead: go on where the frame is
}

void Run::no_memory() noexcept {
  if (failed_) return;
  PyErr_NoMemory();
  failed_ = true;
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
    result = function == nullptr ? nullptr : PyObject_Vectorcall(function, check_arguments, 3, nullptr);
  }
  result = made(result);
  active = c.outer;
  carrier_ = outer_run;
  if (result != nullptr) {
    Py_DECREF(result);
    // the frame ended before the task (it waits for no later site): the
    // rest runs at once
    while (!task.handle().done() && !failed_) task.handle().resume();
    if (!failed_) return true;
  }
  failed_ = true;
  aim_entry(code, here_, globals_, check_arguments == nullptr ? globals_ : nullptr);
  return false;
}

void aim_entry(const Code& code, Where where, PyObject* globals, PyObject* locals) noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  PyObject* tb = PyException_GetTraceback(exc);
  bool ours = false;
  if (tb != nullptr && PyTraceBack_Check(tb)) {
    PyCodeObject* c = PyFrame_GetCode(reinterpret_cast<PyTracebackObject*>(tb)->tb_frame);
    ours = reinterpret_cast<PyObject*>(c) == code.made;
    Py_DECREF(c);
  }
  if (!ours && globals != nullptr && code.made != nullptr) {
    // the frame never came to run: an entry of its own, as if it had
    Py_XDECREF(tb);
    tb = nullptr;
    PyObject* frame = made(reinterpret_cast<PyObject*>(PyFrame_New(
        PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.made), globals, locals)));
    PyErr_Clear();  // no memory for the entry: the exception goes on without it
    PyErr_SetRaisedException(exc);
    if (frame == nullptr) return;
    const int pushed = PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame));
    Py_DECREF(frame);
    if (pushed < 0) return;
    exc = PyErr_GetRaisedException();
    tb = PyException_GetTraceback(exc);
    ours = tb != nullptr;
  }
  if (ours) {
    auto* entry = reinterpret_cast<PyTracebackObject*>(tb);
    entry->tb_lasti = static_cast<int>(
        cut.prologue + (code.site_count + where) * cut.site + cut.epilogue);
    entry->tb_lineno = kSpans[where].line;
  }
  Py_XDECREF(tb);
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
