/*
 * Builds the Python objects the suite shares, from data laid out at compile time. Three macro
 * lists are expanded in the same order into one character block, a table of member pointers and a
 * table of sizes, so a single index ties a text to its slot. make_constants walks that index once,
 * fills k, and sets the ready flag only after everything exists. On a failure it clears every
 * slot, so a later call starts over.
 */
#include "constants.hpp"

namespace vendrik {

constinit Constants k = {};

namespace {

// All texts as one UTF-16 block, cut by lengths worked out at compile time:
// no relocations, no decoding at run time.
#define VENDRIK_UTF16(id, t) u"" t
constexpr char16_t kBlob[] =
    VENDRIK_TEXTS(VENDRIK_UTF16) VENDRIK_KEYS(VENDRIK_UTF16) VENDRIK_NAMES(VENDRIK_UTF16);
#undef VENDRIK_UTF16

#define VENDRIK_SLOT(id, t) &Constants::id,
constexpr PyObject* Constants::*kSlots[] = {VENDRIK_TEXTS(VENDRIK_SLOT) VENDRIK_KEYS(VENDRIK_SLOT)
                                                VENDRIK_NAMES(VENDRIK_SLOT)};
#undef VENDRIK_SLOT

// The literal's terminator is not counted: u"os" takes 6 bytes, so 6 / 2 - 1 = 2.
#define VENDRIK_SIZE(id, t) static_cast<Py_ssize_t>(sizeof(u"" t) / sizeof(char16_t) - 1),
constexpr Py_ssize_t kSizes[] = {VENDRIK_TEXTS(VENDRIK_SIZE) VENDRIK_KEYS(VENDRIK_SIZE)
                                     VENDRIK_NAMES(VENDRIK_SIZE)};
#undef VENDRIK_SIZE

#define VENDRIK_ONE(id, t) +1
// Index of the first interned text; this holds only while the names come last in all three tables.
constexpr int kPlainTexts = 0 VENDRIK_TEXTS(VENDRIK_ONE) VENDRIK_KEYS(VENDRIK_ONE);
#undef VENDRIK_ONE
constexpr int kTexts = sizeof kSizes / sizeof kSizes[0];

struct Layout {
  Py_ssize_t offset[kTexts];
  char16_t max[kTexts];
};

// Offsets are a running sum of sizes: "json" starts 3 characters after "ast".
constexpr Layout kLayout = [] {
  Layout layout{};
  Py_ssize_t at = 0;
  for (int i = 0; i < kTexts; ++i) {
    layout.offset[i] = at;
    layout.max[i] = max_char(kBlob + at, kSizes[i]);
    at += kSizes[i];
  }
  return layout;
}();

static_assert(max_char(kBlob, sizeof kBlob / sizeof kBlob[0] - 1) != 0,
              "every text must lie in the Basic Multilingual Plane");
// The extra 1 is the terminator the joined literals share; a mismatch means sizes and block have
// drifted apart.
static_assert(sizeof kBlob / sizeof kBlob[0] ==
              static_cast<unsigned>(kLayout.offset[kTexts - 1] + kSizes[kTexts - 1] + 1));

constinit bool ready = false;

// Py_CLEAR skips null slots, so this also works on a half-filled k.
void release_all() noexcept {
  for (auto slot : kSlots) Py_CLEAR(k.*slot);
  for (PyObject** p :
       {&k.int0, &k.int1, &k.int2, &k.int17, &k.int53, &k.empty_text, &k.verdict_persistent,
        &k.verdict_rate_limit, &k.verdict_transient, &k.compile_list}) {
    Py_CLEAR(*p);
  }
}

// Text i of the block; names of modules, attributes, parameters and
// keywords are interned.
bool make_text(int i) noexcept {
  PyObject* s = text_from(kBlob + kLayout.offset[i], kSizes[i], kLayout.max[i]);
  if (s == nullptr) return false;
  // Interning may swap s for an equal string that already exists, so the slot is stored
  // afterwards.
  if (i >= kPlainTexts) PyUnicode_InternInPlace(&s);
  k.*kSlots[i] = s;
  return true;
}

bool make_int(PyObject*& slot, long value) noexcept {
  slot = made(PyLong_FromLong(value));
  return slot != nullptr;
}

// Texts come before compile_list, which is built from five of them.
bool make_all() noexcept {
  if ((k.empty_text = made(PyUnicode_New(0, 0))) == nullptr) return false;
  for (int i = 0; i < kTexts; ++i) {
    if (!make_text(i)) return false;
  }
  if (!make_int(k.int0, 0) || !make_int(k.int1, 1) || !make_int(k.int2, 2) ||
      !make_int(k.int17, 17) || !make_int(k.int53, 53)) {
    return false;
  }
  return (k.verdict_persistent = made(tuple_of(Py_False, Py_True, Py_False))) &&
         (k.verdict_rate_limit = made(tuple_of(Py_True, Py_False, Py_True))) &&
         (k.verdict_transient = made(tuple_of(Py_False, Py_False, Py_True))) &&
         (k.compile_list = made(tuple_of(k.path_main_agent, k.path_base, k.path_llm,
                                         k.path_tool_dispatcher, k.path_api_server)));
}

}  // namespace

PyObject* text_from(const char16_t* from, Py_ssize_t size, char16_t max) noexcept {
  PyObject* s = made(PyUnicode_New(size, max));
  if (s == nullptr) return nullptr;
  // A max below 256 gives one byte per character, so the narrowing cast loses nothing; a larger
  // one, as for Chinese text, gives two.
  if (PyUnicode_KIND(s) == PyUnicode_1BYTE_KIND) {
    Py_UCS1* to = PyUnicode_1BYTE_DATA(s);
    for (Py_ssize_t j = 0; j < size; ++j) to[j] = static_cast<Py_UCS1>(from[j]);
  } else {
    Py_UCS2* to = PyUnicode_2BYTE_DATA(s);
    for (Py_ssize_t j = 0; j < size; ++j) to[j] = from[j];
  }
  return s;
}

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
