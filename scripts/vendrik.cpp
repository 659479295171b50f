// vendrik: the v1.53.17 regression suite of the host, run by one import of
// scripts.vendrik. This file holds the init export, the create and exec
// steps and the suite body in script-line order.
#include "texts.hpp"
#include "harness.hpp"
#include "sections.hpp"

namespace vendrik {

constinit Process process = {};

namespace {

// The headers' version unless a test build pretends to be for another one.
#ifndef VENDRIK_BUILT_FOR_MINOR
#define VENDRIK_BUILT_FOR_MINOR PY_MINOR_VERSION
#endif
constexpr int kBuiltMajor = PY_MAJOR_VERSION;
constexpr int kBuiltMinor = VENDRIK_BUILT_FOR_MINOR;

constexpr const char kSuiteFunction[] = "init scripts.vendrik";

// The module's documentation text, as UTF-16: the create step sets it as
// the interpreter would from the definition record, without decoding UTF-8.
constexpr char16_t kDoc[] =
    u"vendrik — [v1.53.17] PH 检查任务失败根治验证\n"
    "\n"
    "背景（2026-09-16，依据 logs/app.log 与 LLM 调用库 llm_calls.db）：\n"
    "CMO 与 CEO 两个 agent 的 Product Hunt 定时检查/验收任务持续失败，根因链如下：\n"
    "(1) LLM 网关在上游返回 429（inference exceeds tpm/rpm limit、insufficient quota）后\n"
    "    自动禁用了 mymodel 渠道，此后所有请求都以 503 + type no available channel 失败，\n"
    "    这是确定性故障，不会自愈；\n"
    "(2) 流式路径的错误分类器 agents/main_agent._classify_llm_error 被信封内嵌的 upstream 429\n"
    "    命中宽松的 429 判断，把确定性错误当成瞬态限流，重试 5 次并以 30/60/120 秒长退避，\n"
    "    每次调用白白浪费 30 秒到 5 分钟；且缺少 core/llm.py 自 v1.53.8 起已有的网关级持久判定\n"
    "    （如 tunnel offline）；\n"
    "(3) 裸子串 429 判断过宽，1429、4290 与请求 ID 都会被误判；\n"
    "(4) agents/base.py 在流式工具调用参数不是合法 JSON 时立即回退为原始输入记录\n"
    "    （每天十余次），没有任何修复尝试；\n"
    "(5) v0.49 的 fallback 救援只看全局 fallback 开关，忽略 agent 自己的 backup_model_ids，\n"
    "    CMO 配置的备用模型从未接管，任务注定失败。\n"
    "\n"
    "修复（v1.53.17-gateway-persistent / args-repair / backup-rescue）：\n"
    "A. 分类器先判网关/渠道级死亡，再做任何 429 判断：tunnel offline、\n"
    "   upstream services unavailable、no available channel、no channel available\n"
    "   一律持久：不重试，直接走模型链；\n"
    "B. 裸 429 子串判断改为 429 前后带词边界的正则；\n"
    "C. core/llm.py 的网关宕机判断补上 no available channel 变体；\n"
    "D. agents/base.py 新增 _repair_json_args，先修截断与尾逗号，再回退原始输入（保持 v1.39 "
    "行为）；\n"
    "E. fallback 救援先把 agent 的 backup_model_ids 入队，再排全局 fallback，按模型名去重；\n"
    "F. 工具分发器 LLM 调用的死候选列表补上 no available channel 变体。\n"
    "本脚本逐条回放事故原串并检查上述修复，任何一项失败即以退出码 1 结束。\n"
    "（导入 scripts.vendrik 即运行一次，无命令行参数，无配置。）\n";

constexpr Py_ssize_t kDocSize = sizeof kDoc / sizeof kDoc[0] - 1;
constexpr char16_t kDocMax = max_char(kDoc, kDocSize);
static_assert(kDocMax != 0, "the text lies in the Basic Multilingual Plane");
struct DocWords {
  Word w[words_of(kDocSize, kDocMax)];
};
constexpr DocWords kDocWords = [] {
  DocWords words{};
  pack(kDoc, kDocSize, kDocMax, words.w);
  return words;
}();

// __doc__ of a module the create step hands back, on every import, as the
// interpreter sets it after a create step from the definition record
PyObject* documented(PyObject* module) {
  Ref doc = Ref::steal(text_from(kDocWords.w, kDocSize, kDocMax));
  if (!doc) return nullptr;
  Ref owned = Ref::steal(module);
  // the module's own attribute, in its dictionary
  if (done(PyDict_SetItemString(PyModule_GetDict(module), "__doc__", doc.get())) < 0)
    return nullptr;
  return owned.release();
}

// Create step.
PyObject* create(PyObject* spec, PyModuleDef* /*def*/) {
#ifdef VENDRIK_FAULT_INJECTION
  fault_reset();
#endif
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id < 0) return nullptr;
  if (process.interpreter_id < 0) {
    process.interpreter_id = id;
  } else if (process.interpreter_id != id) {
    PyErr_Format(PyExc_ImportError, "%s",
                 "Interpreter change detected - this module can only be loaded into one "
                 "interpreter per process.");
    return nullptr;
  }
  if (process.module != nullptr) return documented(Py_NewRef(process.module));

  Ref name = Ref::steal(made(PyObject_GetAttrString(spec, "name")));
  if (!name) return nullptr;
  Ref module = Ref::steal(made(PyModule_NewObject(name.get())));
  if (!module) return nullptr;
  PyObject* globals = PyModule_GetDict(module.get());
  struct Copied {
    const char* attribute;
    const char* global;
    bool none_too;
  };
  static constexpr Copied kCopied[] = {{"loader", "__loader__", true},
                                       {"origin", "__file__", true},
                                       {"parent", "__package__", true},
                                       {"submodule_search_locations", "__path__", false}};
  for (const auto& [attribute, global, none_too] : kCopied) {
    Ref value = Ref::steal(made(PyObject_GetAttrString(spec, attribute)));
    if (!value) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
      PyErr_Clear();
      continue;
    }
    if (value.get() == Py_None && !none_too) continue;
    if (done(PyDict_SetItemString(globals, global, value.get())) < 0) return nullptr;
  }
  return documented(module.release());
}

// Script lines 32 to 39: the standard imports, ROOT, the working directory
// and the module search path.
Task locate_host(Run& s) {
  co_await s.at(sp::l32_import);
  s.import(sp::l32_import, k.ast);
  co_await s.at(sp::l33_import);
  s.import(sp::l33_import, k.json);
  co_await s.at(sp::l34_import);
  s.import(sp::l34_import, k.os);
  co_await s.at(sp::l35_import);
  s.import(sp::l35_import, k.sys);

  // ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
  co_await s.at(sp::l37_os);
  Ref outer = s.attr(sp::l37_dot_dirname,
                     s.attr(sp::l37_dot_path, s.global(sp::l37_os, k.os), k.path), k.dirname);
  Ref inner = s.attr(sp::l37_dot_dirname_2,
                     s.attr(sp::l37_dot_path_2, s.global(sp::l37_os_2, k.os), k.path), k.dirname);
  Ref abspath = s.attr(sp::l37_dot_abspath,
                       s.attr(sp::l37_dot_path_3, s.global(sp::l37_os_3, k.os), k.path), k.abspath);
  // the frame's three calls, each result straight into the next, and its store
  s.hand(sp::l37_os, outer, inner, abspath, s.global(sp::l37___file__, k.file));

  co_await s.at(sp::l38_os);
  Ref chdir = s.attr(sp::l38_dot_chdir, s.global(sp::l38_os, k.os), k.chdir);
  s.hand(sp::l38_call, chdir, s.global(sp::l38_ROOT, k.ROOT));

  // sys.path.insert(0, ROOT): the frame looks insert up on sys.path, then
  // takes 0 and ROOT
  co_await s.at(sp::l39_sys);
  s.hand(sp::l39_sys, s.attr(sp::l39_dot_path, s.global(sp::l39_sys, k.sys), k.path), k.int0);
  co_await s.at(sp::l39_ROOT);
  s.hand(sp::l39_ROOT, s.global(sp::l39_ROOT, k.ROOT));
}

Task suite_body(Run& s, PyObject* module) {
  co_await locate_host(s);
  co_await define_counters_and_check(s, module);
  co_await gateway_replay(s);
  co_await args_repair(s);
  co_await source_probes(s);
  co_await compile_gate(s);
  co_await summary_and_exit(s);
}

// isinstance(x, t), the interpreter's test, for a host that has put another
// function in the builtins' place: the suite's tests are the interpreter's
PyObject* interpreters_isinstance(PyObject*, PyObject* const* args, Py_ssize_t count) {
  if (count != 2) {
    PyErr_Format(PyExc_TypeError, "isinstance expected 2 arguments, got %zd", count);
    return nullptr;
  }
  const int is = PyObject_IsInstance(args[0], args[1]);
  return is < 0 ? nullptr : PyBool_FromLong(is);
}

PyMethodDef isinstance_def = {
    "isinstance",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(interpreters_isinstance)),
    METH_FASTCALL, "isinstance(obj, class_or_tuple, /)"};

// Whether the C text `name` is "isinstance": compared here, so that the
// module calls nothing of the C library and needs none loaded with it.
bool named_isinstance(const char* name) {
  constexpr char kName[] = "isinstance";
  for (const char& c : kName) {
    if (*name != c) return false;
    ++name;
  }
  return true;
}

// The isinstance the frames call, bound with print and open: the builtins'
// own where it is the interpreter's (so that its calls are the script's),
// else the module's, which tests the same. 0, or -1 with an exception set.
int bind_isinstance(PyObject* builtins) {
  PyObject* found = nullptr;
  if (done(PyObject_GetOptionalAttr(builtins, k.isinstance, &found)) < 0) return -1;
  Ref bound = Ref::steal(found);
  const bool interpreters =
      found != nullptr && PyCFunction_Check(found) && PyCFunction_GET_SELF(found) == builtins &&
      named_isinstance(reinterpret_cast<PyCFunctionObject*>(found)->m_ml->ml_name);
  if (!interpreters) {
    bound = Ref::steal(made(PyCFunction_New(&isinstance_def, nullptr)));
    if (!bound) return -1;
  }
  Py_XSETREF(process.isinstance, bound.release());
  return 0;
}

// Exec steps 3 to 13. Returns 0 when the run completed (the exit request
// returned); otherwise -1, the traceback entries added.
int run_suite(PyObject* module) {
  PyObject* globals = PyModule_GetDict(module);
  Run s(globals, kSuiteFunction);
  auto failed = [&s] {
    s.add_synthetic_traceback();  // line 1
    return -1;
  };

  PyObject* builtins = made(PyImport_AddModuleRef("builtins"));
  if (builtins == nullptr) return -1;
  Py_XSETREF(process.builtins, builtins);
  if (done(PyObject_SetAttrString(module, "__builtins__", builtins)) < 0) return -1;

  const int major = static_cast<int>((Py_Version >> 24) & 0xff);
  const int minor = static_cast<int>((Py_Version >> 16) & 0xff);
  if (major != kBuiltMajor || minor != kBuiltMinor) {
    const int warned = PyErr_WarnFormat(
        PyExc_RuntimeWarning, 1,
        "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
        kBuiltMajor, kBuiltMinor, "scripts.vendrik", "does not match", major, minor);
    if (done(warned) < 0) return -1;
  }

  if (make_constants() < 0) return -1;
  // from here on every failure gets its traceback entry

  PyObject* modules = PyImport_GetModuleDict();
  const int entered = done(PyDict_Contains(modules, k.module_name));
  if (entered < 0) return failed();
  if (entered == 0 && done(PyDict_SetItem(modules, k.module_name, module)) < 0) return failed();

  for (PyObject** bound : {&process.print, &process.open}) {
    PyObject* name = bound == &process.print ? k.print : k.open;
    PyObject* builtin = nullptr;
    const int found = done(PyObject_GetOptionalAttr(builtins, name, &builtin));
    if (found < 0) {
      Py_XDECREF(builtin);
      return failed();
    }
    if (found == 0) {
      name_error(name);
      return failed();
    }
    Py_XSETREF(*bound, builtin);
  }
  if (bind_isinstance(builtins) < 0) return failed();
  // the code objects that carry the statements, like check's code description
  if (make_step_object() < 0 || make_codes(step_object()) < 0) return failed();

  Code* body = &body_code;
#if PY_VERSION_HEX >= 0x030F0000
  // under lazy imports ("all") the body's imports are its frame's own, so
  // that they bind what the interpreter's mode and filter say
  if (PyImport_GetLazyImportsMode() == PyImport_LAZY_ALL) {
    if (make_lazy_body_code() < 0) return failed();
    body = &lazy_body_code;
    s.import_in_frame();
  }
#endif
  if (!s.frame(*body, suite_body(s, module))) return -1;

  // the exit request returned: __test__ = {}
  Ref test = Ref::steal(made(PyDict_New()));
  if (!test || done(PyDict_SetItem(globals, k.test, test.get())) < 0) return failed();
  return 0;
}

// Exec step.
int exec(PyObject* module) {
  if (process.module != nullptr) {
    if (process.module == module) return 0;  // a nested import of the running module
    PyErr_Format(PyExc_RuntimeError, "%s",
                 "Module 'vendrik' has already been imported. Re-initialisation is not "
                 "supported.");
    return -1;
  }
  process.module = Py_NewRef(module);
  shelve_task_frames();
  const int status = run_suite(module);
  // the run's tasks are done: none of their frames is kept past it
  free_task_frames();
  Py_CLEAR(process.check_function);  // check's frames of this run
  Py_CLEAR(process.check);
  if (status == 0) return 0;
  Py_CLEAR(process.module);
  return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "vendrik", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace vendrik

PyMODINIT_FUNC PyInit_vendrik() { return PyModuleDef_Init(&vendrik::definition); }
