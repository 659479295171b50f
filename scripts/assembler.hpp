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
  short site_of[kSpanCount] = {};
  int assembled = 0;  // the units written, to hold against the units counted

  constexpr Assembly(const Piece* pieces, int count, const Region* table, int region_count,
                     int first_line, bool starts, bool lazy = false) {
    for (short& index : site_of) index = -1;
    int label_at[kMaxLabels] = {};
    int units = 0;
    for (int i = 0; i < count; ++i) {
      if (pieces[i].is == Is::label) label_at[pieces[i].label] = units;
      units += units_of(pieces[i], lazy);
    }
    int to = 0, line = first_line, previous_line = -1, site = 0;
    bool started[kLines] = {};          // the lines a site has begun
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
          site_of[p.at] = static_cast<short>(site);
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

}  // namespace vendrik
