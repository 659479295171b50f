// Where the suite's operations stand in scripts/vendrik. The build reads the
// script and writes each position into spans.hpp (tools/spans.py): a name
// says which instruction of the script's it is, l<line>_<what>[_<n>] the
// n-th of that line named <what> (a name it loads, store_<name>,
// dot_<attribute>, or its kind: call, compare, in, item, ...), and
// l<line>_start[_<n>] where a line event of the script stands.
#pragma once

#include "spans.hpp"

namespace vendrik {

using Where = unsigned short;
struct Span {
  unsigned short line, col, end_line, end_col;  // columns count UTF-8 bytes, as Python's do
};

namespace sp {
enum : Where {
#define VENDRIK_SPAN_ID(id, line, col, end_line, end_col) id,
  VENDRIK_SPANS(VENDRIK_SPAN_ID)
#undef VENDRIK_SPAN_ID
};
}  // namespace sp

inline constexpr Span kSpans[] = {
#define VENDRIK_SPAN(id, line, col, end_line, end_col) {line, col, end_line, end_col},
    VENDRIK_SPANS(VENDRIK_SPAN)
#undef VENDRIK_SPAN
};
inline constexpr int kSpanCount = sizeof kSpans / sizeof kSpans[0];
inline constexpr Where kNowhere = 0xFFFF;  // an instruction without location
static_assert(kSpanCount < kNowhere, "every span has a number of its own");

// The first lines of the script's two codes: the module's, and check's
// (its def statement's), which their code objects and entries name.
inline constexpr int kBodyLine = 1;
inline constexpr int kCheckLine = kSpans[sp::l44_def].line;

// Where a site that begins a line stands before it steps: the line's first
// line event in the script, as the script's frame stands at the line's first
// instruction; the site's own span where the line has none.
constexpr Where line_start(Where site) {
  constexpr Where kFirst[][2] = {
#define VENDRIK_LINE_EVENT(line, id) {line, sp::id},
      VENDRIK_LINE_EVENTS(VENDRIK_LINE_EVENT)
#undef VENDRIK_LINE_EVENT
  };
  for (const auto& event : kFirst) {
    if (event[0] == kSpans[site].line) return event[1];
  }
  return site;
}

}  // namespace vendrik
