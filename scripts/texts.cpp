// The texts made once per process from their words, laid out at compile
// time as the interpreter stores them, and the fixed tuples and numbers.
#include "texts.hpp"

#include <initializer_list>

namespace vendrik {

constinit Constants k = {};

namespace {

// All texts as one UTF-16 block, cut by lengths worked out at compile time.
#define VENDRIK_UTF16(id, t) u"" t
constexpr char16_t kBlob[] =
    VENDRIK_TEXTS(VENDRIK_UTF16) VENDRIK_KEYS(VENDRIK_UTF16) VENDRIK_NAMES(VENDRIK_UTF16);
#undef VENDRIK_UTF16

#define VENDRIK_SLOT(id, t) &Constants::id,
constexpr PyObject* Constants::*kSlots[] = {VENDRIK_TEXTS(VENDRIK_SLOT) VENDRIK_KEYS(VENDRIK_SLOT)
                                                VENDRIK_NAMES(VENDRIK_SLOT)};
#undef VENDRIK_SLOT

#define VENDRIK_SIZE(id, t) static_cast<Py_ssize_t>(sizeof(u"" t) / sizeof(char16_t) - 1),
constexpr Py_ssize_t kSizes[] = {VENDRIK_TEXTS(VENDRIK_SIZE) VENDRIK_KEYS(VENDRIK_SIZE)
                                     VENDRIK_NAMES(VENDRIK_SIZE)};
#undef VENDRIK_SIZE

#define VENDRIK_ONE(id, t) +1
constexpr int kPlainTexts = 0 VENDRIK_TEXTS(VENDRIK_ONE) VENDRIK_KEYS(VENDRIK_ONE);
#undef VENDRIK_ONE
constexpr int kTexts = sizeof kSizes / sizeof kSizes[0];

// where each text starts in the block and in the words, and its widest character
struct Layout {
  Py_ssize_t offset[kTexts];
  Py_ssize_t word[kTexts];
  char16_t max[kTexts];
  Py_ssize_t words;
};

constexpr Layout kLayout = [] {
  Layout layout{};
  Py_ssize_t at = 0;
  for (int i = 0; i < kTexts; ++i) {
    layout.offset[i] = at;
    layout.max[i] = max_char(kBlob + at, kSizes[i]);
    layout.word[i] = layout.words;
    layout.words += words_of(kSizes[i], layout.max[i]);
    at += kSizes[i];
  }
  return layout;
}();

static_assert(max_char(kBlob, sizeof kBlob / sizeof kBlob[0] - 1) != 0,
              "every text must lie in the Basic Multilingual Plane");
static_assert(sizeof kBlob / sizeof kBlob[0] ==
              static_cast<unsigned>(kLayout.offset[kTexts - 1] + kSizes[kTexts - 1] + 1));

// Every text in its stored form, each from a word of its own: the module's
// one block of their bytes.
struct Words {
  Word w[kLayout.words];
};
constexpr Words kWords = [] {
  Words words{};
  for (int i = 0; i < kTexts; ++i) {
    pack(kBlob + kLayout.offset[i], kSizes[i], kLayout.max[i], words.w + kLayout.word[i]);
  }
  return words;
}();

constinit bool ready = false;

void release_all() noexcept {
  for (auto slot : kSlots) Py_CLEAR(k.*slot);
  for (PyObject** p :
       {&k.int0, &k.int1, &k.int2, &k.int17, &k.int53, &k.empty_text, &k.verdict_persistent,
        &k.verdict_rate_limit, &k.verdict_transient, &k.compile_list, &k.check_defaults}) {
    Py_CLEAR(*p);
  }
}

// Text i of the block; names of modules, attributes, parameters and
// keywords are interned.
bool make_text(int i) noexcept {
  PyObject* s = text_from(kWords.w + kLayout.word[i], kSizes[i], kLayout.max[i]);
  if (s == nullptr) return false;
  if (i >= kPlainTexts) PyUnicode_InternInPlace(&s);
  k.*kSlots[i] = s;
  return true;
}

bool make_int(PyObject*& slot, long value) noexcept {
  slot = made(PyLong_FromLong(value));
  return slot != nullptr;
}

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
                                         k.path_tool_dispatcher, k.path_api_server))) &&
         (k.check_defaults = made(tuple_of(k.empty_text)));
}

}  // namespace

PyObject* text_from(const Word* words, Py_ssize_t size, char16_t max) noexcept {
  PyObject* s = made(PyUnicode_New(size, max));
  if (s == nullptr) return nullptr;
  // A compact text's characters follow its header, a whole number of
  // words, and end with the terminating zero the interpreter wrote: its
  // whole words copied, then the last one's bytes, none past the text.
  static_assert(sizeof(PyASCIIObject) % sizeof(Word) == 0 &&
                sizeof(PyCompactUnicodeObject) % sizeof(Word) == 0);
  void* data = max < 0x80 ? static_cast<void*>(reinterpret_cast<PyASCIIObject*>(s) + 1)
                          : static_cast<void*>(reinterpret_cast<PyCompactUnicodeObject*>(s) + 1);
  auto* __restrict to = static_cast<unsigned char*>(data);
  const auto* __restrict from = reinterpret_cast<const unsigned char*>(words);
  const std::size_t bytes = static_cast<std::size_t>(size) * char_size(max);
  std::size_t at = 0;
  for (; at + sizeof(Word) <= bytes; at += sizeof(Word)) {
    __builtin_memcpy(to + at, from + at, sizeof(Word));
  }
  // the last word's bytes in halves of a word, then a quarter, then the rest
  for (std::size_t piece = sizeof(Word) / 2; piece >= 2; piece /= 2) {
    if (bytes - at >= piece) {
      __builtin_memcpy(to + at, from + at, piece);
      at += piece;
    }
  }
  if (at < bytes) to[at] = from[at];
  return s;
}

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
