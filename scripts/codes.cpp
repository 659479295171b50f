// The code objects of the suite's frames, made once per process from their
// assemblies: never from the suite's script or any text of its statements,
// and nothing is compiled.
#include "assembler.hpp"
#include "texts.hpp"

namespace vendrik {

namespace {

// the step object every site loads, the codes' first constant (steps.cpp)
constinit PyObject* loaded_step = nullptr;

// The code object of an assembly, its frames those of `c`; `arguments`:
// check's three arguments its locals.
template <int U, int S>
PyObject* make_code(const Code& c, const Assembly<U, S>& a, bool arguments, bool body = false,
                    bool imports = false) {
  Ref bytecode =
      Ref::steal(made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(a.code), 2 * a.to)));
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
    // the from-lists only for the code that makes its imports itself
    Ref main_agent = imports ? Ref::steal(made(tuple_of(k.MainAgent))) : Ref();
    Ref repair = imports ? Ref::steal(made(tuple_of(k.repair_json_args))) : Ref();
    if (encoding && doraise && (!imports || (main_agent && repair))) {
      // each at its index (Const); the from-lists under lazy imports only
      PyObject* items[kNoConst] = {};
      items[kConstStep] = loaded_step;
      items[kConstNone] = Py_None;
      items[kEncodingNames] = encoding.get();
      items[kDoraiseNames] = doraise.get();
      items[kFromMainAgent] = main_agent.get();
      items[kFromRepair] = repair.get();
      const int count = imports ? kNoConst : kFromMainAgent;
      consts = Ref::steal(made(PyTuple_New(count)));
      for (int i = 0; consts && i < count; ++i) {
        PyTuple_SET_ITEM(consts.get(), i, Py_NewRef(items[i]));
      }
    }
  } else {
    consts = Ref::steal(made(tuple_of(loaded_step, Py_None)));
  }
  if (body) {
    // what the frame's own imports and stores name (kName...)
    PyObject* const named[] = {
#define VENDRIK_NAME_TEXT(index, text) k.text,
        VENDRIK_FRAME_NAMES(VENDRIK_NAME_TEXT)
#undef VENDRIK_NAME_TEXT
    };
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
  return {function, first_line, nullptr,   U,     a.site_at, a.mark_at, a.where_at,
          a.sites,  a.decides,  a.handles, a.how, a.calls,   a.site_of, S};
}

}  // namespace

constinit Code body_code = code_of("init scripts.vendrik", kBodyLine, kBodyAssembly);
constinit Code check_code = code_of("scripts.vendrik.check", kCheckLine, kCheckAssembly);
#if PY_VERSION_HEX >= 0x030F0000
constinit Code lazy_body_code = code_of("init scripts.vendrik", kBodyLine, kLazyBodyAssembly);

int make_lazy_body_code() noexcept {
  if (lazy_body_code.made == nullptr &&
      (lazy_body_code.made = make_code(lazy_body_code, kLazyBodyAssembly, false, true, true)) ==
          nullptr)
    return -1;
  return 0;
}
#endif

int make_codes(PyObject* the_step) noexcept {
  loaded_step = the_step;
  if (body_code.made == nullptr &&
      (body_code.made = make_code(body_code, kBodyAssembly, false, true)) == nullptr)
    return -1;
  if (check_code.made == nullptr &&
      (check_code.made = make_code(check_code, kCheckAssembly, true)) == nullptr)
    return -1;
  return 0;
}

const int kSpanStep = kSpanLoad;

PyObject* span_code(const Code& carrier, Where where) noexcept {
  const SpanPieces pieces = span_pieces(where);
  const Assembly<kSpanRoom, 1> one(pieces.p, 4, nullptr, 0, carrier.first_line, false);
  return make_code(carrier, one, false);  // its locals a mapping
}

}  // namespace vendrik
