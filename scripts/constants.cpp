#include "constants.hpp"

namespace vendrik {

constinit Constants k = {};

namespace {

struct Entry {
  PyObject* Constants::*slot;
  const char* text;
  Py_ssize_t size;
};

#define VENDRIK_ENTRY(id, t) {&Constants::id, t, sizeof(t) - 1},
constexpr Entry texts[] = {VENDRIK_TEXTS(VENDRIK_ENTRY)};
constexpr Entry names[] = {VENDRIK_NAMES(VENDRIK_ENTRY)};
#undef VENDRIK_ENTRY

constinit bool ready = false;

void release_all() noexcept {
  for (const Entry& e : texts) Py_CLEAR(k.*e.slot);
  for (const Entry& e : names) Py_CLEAR(k.*e.slot);
  for (PyObject** p : {&k.int0, &k.int1, &k.int2, &k.int17, &k.int53, &k.empty_tuple,
                       &k.empty_bytes, &k.empty_text, &k.verdict_persistent, &k.verdict_rate_limit,
                       &k.verdict_transient, &k.compile_list}) {
    Py_CLEAR(*p);
  }
}

bool make_text(const Entry& e, bool intern) noexcept {
  PyObject* s = made(PyUnicode_DecodeUTF8(e.text, e.size, "strict"));
  if (s == nullptr) return false;
  if (intern) PyUnicode_InternInPlace(&s);
  k.*e.slot = s;
  return done(PyObject_Hash(s) == -1 ? -1 : 0) == 0;
}

bool make_int(PyObject*& slot, long value) noexcept {
  slot = made(PyLong_FromLong(value));
  return slot != nullptr;
}

bool make_all() noexcept {
  if ((k.empty_tuple = made(PyTuple_New(0))) == nullptr) return false;
  if ((k.empty_bytes = made(PyBytes_FromStringAndSize("", 0))) == nullptr) return false;
  if ((k.empty_text = made(PyUnicode_New(0, 0))) == nullptr) return false;
  for (const Entry& e : texts) {
    if (!make_text(e, false)) return false;
  }
  for (const Entry& e : names) {
    if (!make_text(e, true)) return false;
  }
  if (!make_int(k.int0, 0) || !make_int(k.int1, 1) || !make_int(k.int2, 2) ||
      !make_int(k.int17, 17) || !make_int(k.int53, 53)) {
    return false;
  }
  return (k.verdict_persistent = made(PyTuple_Pack(3, Py_False, Py_True, Py_False))) &&
         (k.verdict_rate_limit = made(PyTuple_Pack(3, Py_True, Py_False, Py_True))) &&
         (k.verdict_transient = made(PyTuple_Pack(3, Py_False, Py_False, Py_True))) &&
         (k.compile_list = made(PyTuple_Pack(5, k.path_main_agent, k.path_base, k.path_llm,
                                             k.path_tool_dispatcher, k.path_api_server)));
}

}  // namespace

bool constants_ready() noexcept { return ready; }

int make_constants() noexcept {
  if (ready) return 0;
  if (!make_all()) {
    release_all();
    return -1;
  }
  ready = true;
  return 0;
}

}  // namespace vendrik
