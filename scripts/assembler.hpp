// The assembler of the carrying codes: from their pieces (pieces.hpp), at
// compile time, the instructions with their inline caches as this
// interpreter's compiler gives them, the location and exception tables,
// and the tables that tell the step what stands at each unit.
#pragma once

#include "codes.hpp"
#include "pieces.hpp"

#include <opcode.h>

namespace vendrik {

// Inline caches that follow an instruction, as this interpreter's compiler
// gives them (tests/test_frame.py holds the codes to dis).
#if PY_VERSION_HEX >= 0x030F0000
constexpr int kResumeCaches = 1;
#else
constexpr int kResumeCaches = 0;
#endif
#if PY_VERSION_HEX >= 0x030D0000
constexpr int kJumpCaches = 1;  // the conditional jumps and JUMP_BACKWARD
#else
constexpr int kJumpCaches = 0;
#endif
#if PY_VERSION_HEX >= 0x030E0000
constexpr int kBinaryCaches = 5;
#else
constexpr int kBinaryCaches = 1;
#endif
constexpr int kCallCaches = 3;  // CALL
constexpr int kAttrCaches = 9;  // LOAD_ATTR
#if PY_VERSION_HEX >= 0x030E0000
constexpr int kCallKwCaches = 3;
#elif PY_VERSION_HEX >= 0x030D0000
constexpr int kCallKwCaches = 0;
#else
constexpr int kCallKwCaches = kCallCaches;  // 3.12: KW_NAMES, then CALL
#endif
// 3.12's instruction set: no TO_BOOL (a conditional jump tests truth
// itself), keyword calls named by KW_NAMES, and a call's NULL pushed before
// its callable rather than after it
#if PY_VERSION_HEX >= 0x030D0000
constexpr bool kNullFirst = false;
#else
constexpr bool kNullFirst = true;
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

constexpr int kMaxLabels = 32;
// more than the script has (a line past it fails the build: no constant
// writes out of its array)
constexpr int kLines = 256;

// An argument too large for one unit: a code that needs EXTENDED_ARG, which
// no carrying code has. Not a constant expression: where a code's assembly
// calls it, the build fails.
inline void argument_out_of_range() {}
// A jump to a label no piece places: the same.
inline void label_not_placed() {}
// A call's NULL after anything but a callable: the same, where the NULL
// goes first (kNullFirst).
inline void null_not_after_callable() {}

// The units of the pieces, counted by the emitter itself (emit below), and
// the unit each label stands at.
struct Counter {
  int to = 0;
  int label_at[kMaxLabels] = {};  // -1: not placed
  constexpr Counter() {
    for (int& at : label_at) at = -1;
  }
  constexpr void put(int, int, Where, int caches = 0) { to += 1 + caches; }
  constexpr void mark(int, Mark) {}
  constexpr void site(int, int, const Piece&, bool) {}
  constexpr void place(unsigned char label) { label_at[label] = to; }
  constexpr int label(unsigned char) const { return 0; }
};

constexpr bool is_jump(Op op) { return op == Op::jump_if_false || op == Op::jump_if_true; }

// The one emitter of the carrying codes: each piece's instructions, with
// their caches and locations, through `out`, which counts them (Counter) or
// writes them (Assembly). `starts`: a site that begins a line stands at the
// line's first line event before it steps. `lazy`: the code run under
// 3.15's lazy imports, which makes the imports of the body itself, so that
// they follow the interpreter's mode.
template <class Out>
constexpr void emit(Out& out, const Piece* pieces, int count, bool starts, bool lazy) {
  int previous_line = -1, site = 0;
  bool started[kLines] = {};  // the lines a site has begun
  bool null_written = false;  // the NULL of the next piece, written before its callable
  // where a site's first unit stands: the line's first line event where the
  // line starts there, as the script's does, the site's own where the code
  // comes back
  const auto opening = [&](const Piece& q) {
    const int line = kSpans[q.at].line;
    return starts && line != previous_line && !started[line] ? line_start(q.at) : q.at;
  };
  for (int i = 0; i < count; ++i) {
    const Piece& p = pieces[i];
    if (p.lazy && !lazy) {
      if (p.at != kNowhere) previous_line = kSpans[p.at].line;
      continue;
    }
    // where the NULL goes first, it takes the place of the callable's first
    // unit, as the script's PUSH_NULL takes its callable's
    if (kNullFirst && i + 1 < count && pieces[i + 1].op == Op::push_null) {
      const bool callable = p.op == Op::callable || (p.op == Op::site && p.site.hands);
      if (!callable) null_not_after_callable();
      out.put(PUSH_NULL, 0, p.op == Op::site ? opening(p) : p.at);
      null_written = true;
    }
    switch (p.op) {
      case Op::resume:
        out.put(RESUME, 0, p.at, kResumeCaches);
        break;
      case Op::nop:
        out.put(NOP, 0, p.at);
        break;
      case Op::site: {
        const Site& s = p.site;
        // the step object loaded where the site stands before it steps (a
        // line event's position), the step called at its call's span, if it
        // has one
        out.put(LOAD_CONST, kConstStep, opening(p));
        started[kSpans[p.at].line] = true;
        const Where step = s.step != kNowhere ? s.step : p.at;
        int stands = 0;  // the unit the site's step stands at
        switch (s.how) {
          case Step::take:  // the step & the result under it
            out.put(SWAP, 2, step);
            stands = out.to;
            out.put(BINARY_OP, NB_AND, step, kBinaryCaches);
            break;
          case Step::negate:
            stands = out.to;
            out.put(UNARY_NEGATIVE, 0, step);
            break;
          case Step::read:
            // each local the statement reads, handed on with the step & it,
            // the last to the site's step
            stands = -1;
            for (int local = 0; local < 3; ++local) {
              if ((s.reads & (1 << local)) == 0) continue;
              if (stands >= 0) out.mark(stands, Mark::hands_on);
              out.put(LOAD_FAST_CHECK, local, p.at);
              stands = out.to;
              out.put(BINARY_OP, NB_AND, p.at, kBinaryCaches);
            }
            break;
        }
        out.site(site++, stands, p, i + 1 < count && is_jump(pieces[i + 1].op));
        break;
      }
      case Op::jump_if_false:
      case Op::jump_if_true:
        out.put(p.op == Op::jump_if_true ? POP_JUMP_IF_TRUE : POP_JUMP_IF_FALSE,
                out.label(p.target) - (out.to + 1 + kJumpCaches), p.at, kJumpCaches);
#ifdef NOT_TAKEN
        out.put(NOT_TAKEN, 0, p.at);
#endif
        break;
      case Op::back:
        out.put(JUMP_BACKWARD, out.to + 1 + kJumpCaches - out.label(p.target), p.at, kJumpCaches);
        break;
      case Op::label:
        out.place(p.label);
        break;
      case Op::ret:
        out.put(LOAD_CONST, kConstNone, p.at);
        out.put(RETURN_VALUE, 0, p.at);
        break;
      case Op::operand:
      case Op::callable:
        out.put(LOAD_CONST, kConstStep, p.at);
        out.mark(out.to, p.op == Op::operand ? Mark::argument : Mark::callable);
        out.put(UNARY_INVERT, 0, p.at);
        break;
      case Op::push_null:
        if (!null_written) out.put(PUSH_NULL, 0, p.at);
        null_written = false;
        break;
      case Op::call:
        out.put(CALL, p.arg, p.at, kCallCaches);
        break;
      case Op::call_kw:
#ifdef CALL_KW
        out.put(LOAD_CONST, p.constant, p.at);
        out.put(CALL_KW, p.arg, p.at, kCallKwCaches);
#else
        out.put(KW_NAMES, p.constant, p.at);
        out.put(CALL, p.arg, p.at, kCallKwCaches);
#endif
        break;
      case Op::method:
        out.mark(out.to, Mark::method);
        out.put(LOAD_ATTR, (p.name << 1) | 1, p.at, kAttrCaches);
        break;
      case Op::store:
        out.put(STORE_NAME, p.name, p.at);
        break;
      case Op::unbind:
        out.put(DELETE_NAME, p.name, p.at);
        break;
      case Op::load_none:
        out.put(LOAD_CONST, kConstNone, p.at);
        break;
      case Op::load_const:
        out.put(LOAD_CONST, p.constant, p.at);
        break;
      case Op::keep:
      case Op::close:
        // the step & the value: the step loaded under it
        out.put(LOAD_CONST, kConstStep, p.at);
        out.put(SWAP, 2, p.at);
        out.mark(out.to, p.op == Op::keep ? Mark::keep : Mark::close);
        out.put(BINARY_OP, NB_AND, p.at, kBinaryCaches);
        break;
      case Op::push_exc:
        out.put(PUSH_EXC_INFO, 0, p.at);
        break;
      case Op::pop_top:
        out.put(POP_TOP, 0, p.at);
        break;
      case Op::pop_except:
        out.put(POP_EXCEPT, 0, p.at);
        break;
      case Op::reraise:
        out.put(RERAISE, p.arg, p.at);
        break;
      case Op::copy:
        out.put(COPY, p.arg, p.at);
        break;
      case Op::small_int:
      case Op::import_name:
      case Op::import_from:
#ifdef LOAD_SMALL_INT
        // the import's name's index shifted past the lazy flags: 0, as the
        // interpreter's mode says
        out.put(p.op == Op::small_int     ? LOAD_SMALL_INT
                : p.op == Op::import_name ? IMPORT_NAME
                                          : IMPORT_FROM,
                p.op == Op::small_int     ? p.arg
                : p.op == Op::import_name ? p.name << 2
                                          : p.name,
                p.at);
#endif
        break;
    }
    if (p.at != kNowhere) previous_line = kSpans[p.at].line;
    if (p.op == Op::push_exc || p.op == Op::reraise || p.op == Op::copy) previous_line = -1;
  }
}

template <int N>
constexpr int units_of(const Piece (&pieces)[N], bool lazy = false) {
  Counter counted;
  emit(counted, pieces, N, true, lazy);
  return counted.to;
}

template <int N>
constexpr int sites_of(const Piece (&pieces)[N]) {
  int sites = 0;
  for (const Piece& p : pieces) sites += p.op == Op::site ? 1 : 0;
  return sites;
}

// A carrying code's instructions and tables, written at compile time by the
// emitter: its units, its location and exception tables, and the tables
// that tell the step which site or mark stands at a unit.
template <int Units, int Sites>
struct Assembly {
  unsigned char code[2 * Units] = {};
  unsigned char lines[12 * Units] = {};  // an entry takes at most 12 bytes here
  int lines_size = 0;
  unsigned char regions[100] = {};
  int regions_size = 0;
  short site_at[Units] = {};
  Mark mark_at[Units] = {};
  Where where_at[Units] = {};
  Where sites[Sites] = {};
  bool decides[Sites] = {};
  bool handles[Sites] = {};
  Step how[Sites] = {};
  bool calls[Sites] = {};
  short site_of[kSpanCount] = {};
  int to = 0;  // the units written
  int line;    // the location table's line so far
  int label_at[kMaxLabels] = {};

  constexpr Assembly(const Piece* pieces, int count, const Region* table, int region_count,
                     int first_line, bool starts, bool lazy = false)
      : line(first_line) {
    for (short& index : site_of) index = -1;
    for (short& index : site_at) index = -1;
    Counter counted;
    emit(counted, pieces, count, starts, lazy);
    for (int i = 0; i < kMaxLabels; ++i) label_at[i] = counted.label_at[i];
    emit(*this, pieces, count, starts, lazy);
    // exception table: six bits a byte, the highest first, an entry's
    // first byte marked
    for (int i = 0; i < region_count; ++i) {
      const Region& r = table[i];
      const int from = label(r.from);
      entry(static_cast<unsigned>(from), 0x80);
      entry(static_cast<unsigned>(label(r.to) - from), 0);
      entry(static_cast<unsigned>(label(r.target)), 0);
      entry(static_cast<unsigned>((r.depth << 1) | (r.lasti ? 1 : 0)), 0);
    }
  }

  // one instruction and its caches at `where`
  constexpr void put(int opcode, int argument, Where where, int caches = 0) {
    if (argument < 0 || argument > 255) argument_out_of_range();
    const int n = 1 + caches;
    code[2 * to] = static_cast<unsigned char>(opcode);
    code[2 * to + 1] = static_cast<unsigned char>(argument);
    for (int i = 1; i < n; ++i) code[2 * (to + i)] = CACHE;
    for (int i = 0; i < n; ++i) where_at[to + i] = where;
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
  }
  constexpr void mark(int unit, Mark m) { mark_at[unit] = m; }
  // the site `index` of the piece `p`, its step standing at `unit`
  constexpr void site(int index, int unit, const Piece& p, bool decides_jump) {
    site_at[unit] = static_cast<short>(index);
    sites[index] = p.at;
    site_of[p.at] = static_cast<short>(index);
    decides[index] = decides_jump;
    handles[index] = p.site.handles;
    how[index] = p.site.how;
    calls[index] = p.site.hands;
  }
  constexpr void place(unsigned char) {}
  constexpr int label(unsigned char n) const {
    if (label_at[n] < 0) label_not_placed();
    return label_at[n];
  }

 private:
  // location table: six bits a byte, the lowest first
  constexpr void number(unsigned v) {
    while (v >= 64) {
      lines[lines_size++] = static_cast<unsigned char>(64 | (v & 63));
      v >>= 6;
    }
    lines[lines_size++] = static_cast<unsigned char>(v);
  }
  constexpr void entry(unsigned v, unsigned char first) {
    int shift = 24;
    while (shift > 0 && (v >> shift) == 0) shift -= 6;
    for (; shift > 0; shift -= 6) {
      regions[regions_size++] = static_cast<unsigned char>(((v >> shift) & 63) | 64 | first);
      first = 0;
    }
    regions[regions_size++] = static_cast<unsigned char>((v & 63) | first);
  }
};

constexpr int kBodyUnits = units_of(kBodyCode), kBodySites = sites_of(kBodyCode);
constexpr int kCheckUnits = units_of(kCheckCode), kCheckSites = sites_of(kCheckCode);
constexpr Assembly<kBodyUnits, kBodySites> kBodyAssembly(
    kBodyCode, sizeof kBodyCode / sizeof kBodyCode[0], kBodyRegions,
    sizeof kBodyRegions / sizeof kBodyRegions[0], kBodyLine, true);
constexpr Assembly<kCheckUnits, kCheckSites> kCheckAssembly(
    kCheckCode, sizeof kCheckCode / sizeof kCheckCode[0], nullptr, 0, kCheckLine, true);
static_assert(kBodyAssembly.to == kBodyUnits && kCheckAssembly.to == kCheckUnits,
              "the units written are the units counted");
#if PY_VERSION_HEX >= 0x030F0000
constexpr int kLazyBodyUnits = units_of(kBodyCode, true);
constexpr Assembly<kLazyBodyUnits, kBodySites> kLazyBodyAssembly(
    kBodyCode, sizeof kBodyCode / sizeof kBodyCode[0], kBodyRegions,
    sizeof kBodyRegions / sizeof kBodyRegions[0], kBodyLine, true, true);
static_assert(kLazyBodyAssembly.to == kLazyBodyUnits, "the units written are the units counted");
#endif
// The code of one site at a span, as a failing operation's entry shows it:
// the resume, the site and its pop, the return.
struct SpanPieces {
  Piece p[4];
};
constexpr SpanPieces span_pieces(Where where) {
  return {
      {piece::resume(where), piece::site(where), piece::op(Op::pop_top, where), piece::ret(where)}};
}
constexpr int kSpanUnits = units_of(span_pieces(0).p);
// the unit of its step's load: the site's first, after the resume
constexpr int kSpanLoad = [] {
  Counter counted;
  emit(counted, span_pieces(0).p, 1, false, false);
  return counted.to;
}();
// its assembly's room: as much as the largest instruction takes, which the
// compiler sees written there on some path
constexpr int kSpanRoom = kSpanUnits > 1 + kAttrCaches ? kSpanUnits : 1 + kAttrCaches;

}  // namespace vendrik
