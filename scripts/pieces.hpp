// The carrying codes as the script's instructions stand, piece by piece:
// what each code object of the suite's frames holds (the assembler,
// assembler.hpp, writes them).
#pragma once

#include "positions.hpp"

namespace vendrik {

// What an instruction of a carrying code is. A site is a call of the step at
// the span of an operation of the script, where a statement's task waits;
// what follows it says what its step's answer is for: a POP_TOP (a
// statement's site), a conditional jump (a test the step decides), or the
// frame's next call (its callable). The rest are the frame's own calls and
// lookups and the script's own control flow: its loops' jumps back, section
// D's handler, the returns.
enum class Op : unsigned char {
  resume,
  nop,
  site,
  pop_top,
  jump_if_false,  // to `target`
  jump_if_true,
  back,        // a jump back to `target`
  label,       // where jumps and handlers go: `label`
  ret,         // return None
  push_exc,    // an except block's start: the handled exception saved
  pop_except,  // the saved exception back
  reraise,     // arg 1: with the offset the exception was raised at
  copy,        // arg: the depth of the copied value
  load_none,
  store,   // STORE_NAME `name`
  unbind,  // DELETE_NAME `name`
  // the frame's own imports, in the code run under 3.15's lazy imports only:
  // level 0, the from-list (`constant`), the import of `name`, the name
  // taken from it
  small_int,  // arg: the integer
  load_const,
  import_name,
  import_from,
  // a call the frame makes: the operands that take the values handed to it
  // (a callable's answers something callable where the frame is idle), the
  // call (arg: its arguments past the self slot)
  operand,
  callable,
  push_null,
  call,
  call_kw,  // a call with keywords, their names the `constant`
  method,   // the frame's own lookup of the method `name`, as LOAD_ATTR's
  // the file a call opened, kept by the carrier (the value on the stack
  // passes on), then closed as the next call returns: its failure there
  keep,
  close,
};

// How a site calls its step.
enum class Step : unsigned char {
  negate,  // the step alone
  read,    // the step & each local of check the statement reads there
  take,    // the step & the value under it: the result of the call before
};
// The locals of check a site reads from its frame as its step is called,
// as the script's statement reads them there.
enum : unsigned char { kReadsName = 1, kReadsCond = 2, kReadsDetail = 4 };

// What a site's step is: where it is called, how, and what its answer is for.
struct Site {
  Where step = kNowhere;  // where its step is called, when not at the site's span: a call's
  Step how = Step::negate;
  unsigned char reads = 0;  // Step::read: the locals
  bool handles = false;     // an exception of the try block arrives at it
  // its answer is the next value handed to the frame's next call: the
  // callable, or the receiver of a method the frame looks up itself
  bool hands = false;
};

// The names the frame's own imports, stores and lookups use (co_names), in
// their order there, each with the text it is (texts.hpp): the modules and
// names imported, what the frame's own calls store, what its own lookups
// name, and what its except block unbinds as it is left by an exception.
// clang-format off
#define VENDRIK_FRAME_NAMES(X) \
  X(kNameAst, ast) X(kNameJson, json) X(kNameOs, os) X(kNameSys, sys) \
  X(kNameMainAgentModule, agents_main_agent) X(kNameMainAgent, MainAgent) \
  X(kNameBase, agents_base) X(kNameRepair, repair_json_args) X(kNameR, R) \
  X(kNamePyCompile, py_compile) \
  X(kNameRoot, ROOT) X(kNameResult, r) X(kNameFixed, fixed) X(kNameV, v) X(kNamePkg, pkg) \
  X(kNameSrc, src) X(kNameSrcLlm, src_llm) X(kNameSrcBase, src_base) X(kNameSrcTd, src_td) \
  X(kNameInsert, insert) X(kNameRead, read) X(kNameCount, count) X(kNameFind, find) \
  X(kNameGet, get) X(kNameStartswith, startswith) X(kNameSplit, split) \
  X(kNameIsdigit, isdigit) \
  X(kNameE, e)
// clang-format on
enum Name : unsigned char {
#define VENDRIK_NAME_INDEX(index, text) index,
  VENDRIK_FRAME_NAMES(VENDRIK_NAME_INDEX)
#undef VENDRIK_NAME_INDEX
      kFrameNames,
  kNoName = kFrameNames
};
// The body's constants (co_consts): the step, None, the keyword names of
// the frame's own calls, then (under lazy imports) the from-lists.
enum Const : unsigned char {
  kConstStep,
  kConstNone,
  kEncodingNames,
  kDoraiseNames,
  kFromMainAgent,
  kFromRepair,
  kNoConst
};

// One instruction of a carrying code, each field with one meaning.
struct Piece {
  Op op = Op::nop;
  Where at = kNowhere;       // its location
  int arg = 0;               // its argument: arguments of a call, a depth, a flag, an integer
  unsigned char target = 0;  // a jump's label
  unsigned char label = 0;   // Op::label: which label it is
  Name name = kNoName;
  Const constant = kNoConst;
  Site site = {};     // Op::site
  bool lazy = false;  // written only in the code run under lazy imports
};

// an exception between labels `from` and `to` goes to `target`, the value
// stack cut to `depth` (and the offset pushed)
struct Region {
  unsigned char from, to, target, depth;
  bool lasti;
};

namespace piece {
constexpr Piece op(Op op, Where at = kNowhere, int arg = 0) {
  Piece p;
  p.op = op;
  p.at = at;
  p.arg = arg;
  return p;
}
constexpr Piece named(Op op, Where at, Name name) {
  Piece p = piece::op(op, at);
  p.name = name;
  return p;
}
constexpr Piece constant(Op op, Where at, Const constant, int arg = 0) {
  Piece p = piece::op(op, at, arg);
  p.constant = constant;
  return p;
}
constexpr Piece lazy(Piece p) {
  p.lazy = true;
  return p;
}
constexpr Piece label(unsigned char n) {
  Piece p = op(Op::label);
  p.label = n;
  return p;
}
constexpr Piece jump_if(bool when, Where at, unsigned char target) {
  Piece p = op(when ? Op::jump_if_true : Op::jump_if_false, at);
  p.target = target;
  return p;
}
constexpr Piece back(Where at, unsigned char target) {
  Piece p = op(Op::back, at);
  p.target = target;
  return p;
}
constexpr Piece site(Where at, Site s = {}) {
  Piece p = op(Op::site, at);
  p.site = s;
  return p;
}
// a site whose statement is a call: its step at the call's whole span, the
// frame's position while the call runs
constexpr Piece calling(Where at, Where call) { return site(at, {.step = call}); }
// a site whose step (at `step`) answers the callable of the frame's call
// after it
constexpr Piece calling_callee(Where at, Where step) {
  return site(at, {.step = step, .hands = true});
}
constexpr Piece reading(Where at, unsigned char reads) {
  return site(at, {.how = Step::read, .reads = reads});
}
constexpr Piece reading_callee(Where at, unsigned char reads) {
  return site(at, {.how = Step::read, .reads = reads, .hands = true});
}
constexpr Piece handler(Where at) { return site(at, {.handles = true}); }

// the site after a call, whose step (at `step`) takes the call's result;
// as a callee, it answers the next call's callable
constexpr Piece result(Where at, Where step) { return site(at, {.step = step, .how = Step::take}); }
constexpr Piece taking(Where at) { return site(at, {.how = Step::take}); }
constexpr Piece result_callee(Where at, Where step) {
  return site(at, {.step = step, .how = Step::take, .hands = true});
}
// a call site: its step at `at` answers the callable
constexpr Piece callee(Where at) { return site(at, {.hands = true}); }
// a call with keywords, `arguments` past the self slot, their names the
// constant `names`
constexpr Piece keywords(Where at, int arguments, Const names) {
  return constant(Op::call_kw, at, names, arguments);
}
constexpr Piece nop(Where at) { return op(Op::nop, at); }
constexpr Piece ret(Where at) { return op(Op::ret, at); }
constexpr Piece resume(Where at) { return op(Op::resume, at); }
}  // namespace piece

// clang-format off
// import X and from X import N as B: the frame's own instructions under lazy
// imports, nothing otherwise (the statement imports)
#define IMPORT(at, module, bound) \
  piece::lazy(piece::op(Op::small_int, at, 0)), \
  piece::lazy(piece::constant(Op::load_const, at, kConstNone)), \
  piece::lazy(piece::named(Op::import_name, at, module)), \
  piece::lazy(piece::named(Op::store, at, bound))
#define IMPORT_FROM(at, module, from_list, name, bound) \
  piece::lazy(piece::op(Op::small_int, at, 0)), \
  piece::lazy(piece::constant(Op::load_const, at, from_list)), \
  piece::lazy(piece::named(Op::import_name, at, module)), \
  piece::lazy(piece::named(Op::import_from, at, name)), \
  piece::lazy(piece::named(Op::store, at, bound)), piece::lazy(piece::op(Op::pop_top, at))
#define S(id) piece::site(sp::id), piece::op(Op::pop_top, sp::id)
#define CALLS(id, call) piece::calling(sp::id, sp::call), piece::op(Op::pop_top, sp::call)
// check's call, the frame's own, after the site whose step answers check
// (the function of its frames, or a host's check): its n arguments, the
// label in the self slot, each where that step stands, the last of them at
// the unit before the call, where the caller's RAISE and PY_UNWIND events
// stand when check raises, as the script's last argument does; the call at
// its span, its None popped
#define CHECK(n, step, at) \
  CHECK_ARGS_##n(step), piece::op(Op::call, sp::at, n - 1), piece::op(Op::pop_top, sp::at)
#define CHECK_ARGS_2(step) piece::op(Op::operand, sp::step), piece::op(Op::operand, sp::step)
#define CHECK_ARGS_3(step) CHECK_ARGS_2(step), piece::op(Op::operand, sp::step)
// check(...) on one line, at one site: its step at the call's span
#define CHECK_CALLS(n, id, at) piece::calling_callee(sp::id, sp::at), CHECK(n, at, at)
// check(label, a and b[, detail]) on one line: where both meet, check's call
#define CHECK_JOINED(n, test, when, b, join, to) \
  piece::site(sp::test), piece::jump_if(when, sp::test, to), S(b), piece::label(to), \
  piece::callee(sp::join), CHECK(n, join, join)
// print(x) and print(), the frame's own call: its one argument in the self
// slot, or no self
#define PRINT_ARGS_1(id) \
  piece::op(Op::operand, sp::id), piece::op(Op::call, sp::id), piece::op(Op::pop_top, sp::id)
#define PRINT_ARGS_0(id) \
  piece::op(Op::push_null, sp::id), piece::op(Op::call, sp::id), piece::op(Op::pop_top, sp::id)
#define PRINT(id, n) piece::callee(sp::id), PRINT_ARGS_##n(id)
// name = f(x), the frame's own call: f the site's step answers, x in the self
// slot, the call at its span, its result stored
#define CALL_INTO(id, at, into, name) \
  piece::callee(sp::id), piece::op(Op::operand, sp::at), piece::op(Op::call, sp::at), \
  piece::named(Op::store, sp::into, name)
// name = open(path, encoding="utf-8").read(): open, the path in the self
// slot, the encoding; the file kept, the frame's own lookup of read and its
// call, the file closed at once
#define READ_INTO(line, name, index) \
  piece::callee(sp::line##_call), piece::op(Op::operand, sp::line##_call), \
  piece::op(Op::operand, sp::line##_call), piece::keywords(sp::line##_call, 1, kEncodingNames), \
  piece::op(Op::keep, sp::line##_call), piece::named(Op::method, sp::line##_dot_read, kNameRead), \
  piece::op(Op::call, sp::line##_call_2), piece::op(Op::close, sp::line##_call_2), \
  piece::named(Op::store, sp::line##_store_##name, index)
// text.method(x), the frame's own call: the text from the site's step, the
// frame's own lookup of the method, x
#define METHOD(id, name, index, at) \
  piece::callee(sp::id), piece::named(Op::method, sp::name, index), \
  piece::op(Op::operand, sp::at), piece::op(Op::call, sp::at, 1)
// check(label, text.count(x) >= n): the count's call, then the comparison
// and check's call where its result is taken
#define COUNTED(id, name, at, compare, check_call) \
  METHOD(id, name, kNameCount, at), piece::result_callee(sp::compare, sp::check_call), \
  CHECK(2, check_call, check_call)
// check(label, R(x) == {...}[, f"got {R(x)!r}"]): R's call; its result taken
// for the comparison (where R's second call is handed on), the second's for
// the detail, each let go of as that site's step returns, before the call
// after it, as the script's comparison or repr takes it off; check's call
#define REPAIRED(id, at, dict, check_call) \
  piece::callee(sp::id), piece::op(Op::operand, sp::at), piece::op(Op::call, sp::at), \
  piece::result_callee(sp::dict, sp::check_call), CHECK(2, check_call, check_call)
#define REPAIRED_AGAIN(id, at, dict, at_2, repr, check_call) \
  piece::callee(sp::id), piece::op(Op::operand, sp::at), piece::op(Op::call, sp::at), \
  piece::result_callee(sp::dict, sp::at_2), piece::op(Op::operand, sp::at_2), \
  piece::op(Op::call, sp::at_2), piece::result_callee(sp::repr, sp::check_call), \
  CHECK(3, check_call, check_call)
// isinstance(fixed, dict) and ...: the frame's call, fixed in the self slot,
// its result taken by the test
#define IS_DICT(id, at, test, label) \
  piece::callee(sp::id), piece::op(Op::operand, sp::at), piece::op(Op::operand, sp::at), \
  piece::op(Op::call, sp::at, 1), piece::taking(sp::test), piece::jump_if(false, sp::test, label)
#define CALL_OUT(id, at) \
  piece::callee(sp::id), piece::op(Op::operand, sp::at), piece::op(Op::call, sp::at), \
  piece::op(Op::pop_top, sp::at)
inline constexpr Piece kBodyCode[] = {
  piece::resume(sp::l0_start), piece::nop(sp::l1_start),
  S(l32_import), IMPORT(sp::l32_import, kNameAst, kNameAst),
  S(l33_import), IMPORT(sp::l33_import, kNameJson, kNameJson),
  S(l34_import), IMPORT(sp::l34_import, kNameOs, kNameOs),
  S(l35_import), IMPORT(sp::l35_import, kNameSys, kNameSys),
  // ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
  piece::callee(sp::l37_os), piece::op(Op::push_null, sp::l37_call_3),
  piece::op(Op::callable, sp::l37_call_2), piece::op(Op::push_null, sp::l37_call_2),
  piece::op(Op::callable, sp::l37_call), piece::op(Op::operand, sp::l37_call),
  piece::op(Op::call, sp::l37_call), piece::op(Op::call, sp::l37_call_2, 1),
  piece::op(Op::call, sp::l37_call_3, 1), piece::named(Op::store, sp::l37_store_ROOT, kNameRoot),
  CALL_OUT(l38_os, l38_call),
  // sys.path.insert(0, ROOT): sys.path, the frame's own lookup of insert
  // (its method and self, or the attribute), 0, then ROOT at a site of its
  // own, as the script looks it up after insert
  piece::callee(sp::l39_sys), piece::named(Op::method, sp::l39_dot_insert, kNameInsert),
  piece::op(Op::operand, sp::l39_call), piece::callee(sp::l39_ROOT),
  piece::op(Op::call, sp::l39_call, 2), piece::op(Op::pop_top, sp::l39_call),
  S(l41_store_PASS), S(l44_def),
  PRINT(l54_call, 1), PRINT(l55_call, 1), PRINT(l56_call, 1), S(l57_import),
  IMPORT_FROM(sp::l57_import, kNameMainAgentModule, kFromMainAgent, kNameMainAgent, kNameMainAgent),
  S(l59_MainAgent), S(l62_store_err_ph),
  CALL_INTO(l66_call, l66_call, l66_store_r, kNameResult), S(l67_check), S(l68_compare), piece::callee(sp::l68_string), CHECK(3, l68_string, l67_call),
  CALL_INTO(l70_call, l70_call, l70_store_r, kNameResult), S(l71_check), S(l72_compare), piece::callee(sp::l72_string), CHECK(3, l72_string, l71_call),
  CALL_INTO(l74_call, l74_call, l74_store_r, kNameResult), CHECK_CALLS(3, l75_check, l75_call), CALL_INTO(l77_call, l77_call, l77_store_r, kNameResult), CHECK_CALLS(3, l78_check, l78_call), CALL_INTO(l81_call, l81_call, l81_store_r, kNameResult),
  S(l82_check), CHECK_JOINED(3, l82_if, false, l82_is_2, l82_call, 1),
  CALL_INTO(l83_call, l83_call, l83_store_r, kNameResult), CHECK_CALLS(3, l84_check, l84_call), CALL_INTO(l86_call, l86_call, l86_store_r, kNameResult), CHECK_CALLS(3, l87_check, l87_call),
  CALL_INTO(l89_call, l89_call, l89_store_r, kNameResult), S(l90_check), S(l91_compare), piece::callee(sp::l91_string), CHECK(3, l91_string, l90_call),
  CALL_INTO(l92_call, l92_call, l92_store_r, kNameResult), CHECK_CALLS(3, l93_check, l93_call), CALL_INTO(l95_call, l95_call, l95_store_r, kNameResult), CHECK_CALLS(3, l96_check, l96_call), CALL_INTO(l98_call, l98_call, l98_store_r, kNameResult), CHECK_CALLS(3, l99_check, l99_call),
  PRINT(l101_call, 0), PRINT(l102_call, 1), PRINT(l103_call, 1), PRINT(l104_call, 1),
  S(l105_import),
  IMPORT_FROM(sp::l105_import, kNameBase, kFromRepair, kNameRepair, kNameR),
  REPAIRED(l107_check, l107_call, l107_dict, l107_call_2),
  S(l109_store_trunc), CALL_INTO(l110_call, l110_call, l110_store_fixed, kNameFixed),
  IS_DICT(l111_check, l111_call, l111_if, 2), S(l111_in), piece::label(2),
  piece::callee(sp::l111_call_2), CHECK(3, l111_call_2, l111_call_2),
  IS_DICT(l112_check, l112_call, l112_if, 3),
  // str(fixed.get("command", "")).startswith("date"), its result taken where
  // the detail's fixed is looked up
  piece::callee(sp::l112_call_4), piece::op(Op::push_null, sp::l112_call_3),
  piece::op(Op::callable, sp::l112_call_2), piece::named(Op::method, sp::l112_dot_get, kNameGet),
  piece::op(Op::operand, sp::l112_call_2), piece::op(Op::operand, sp::l112_call_2),
  piece::op(Op::call, sp::l112_call_2, 2), piece::op(Op::call, sp::l112_call_3, 1),
  piece::named(Op::method, sp::l112_dot_startswith, kNameStartswith),
  piece::op(Op::operand, sp::l112_call_4), piece::op(Op::call, sp::l112_call_4, 1),
  piece::result(sp::l112_fixed_3, sp::l112_fixed_3), piece::op(Op::pop_top, sp::l112_fixed_3), piece::label(3),
  piece::callee(sp::l112_call_5), CHECK(3, l112_call_5, l112_call_5),
  CALL_INTO(l114_call, l114_call, l114_store_v, kNameV),
  S(l115_check), piece::site(sp::l115_if), piece::jump_if(true, sp::l115_if, 4), S(l115_dict), piece::label(4),
  // (v or {}).get("script", "").startswith("return"), its result taken where
  // the detail's v is looked up
  piece::callee(sp::l115_call_3), piece::named(Op::method, sp::l115_dot_get, kNameGet),
  piece::op(Op::operand, sp::l115_call), piece::op(Op::operand, sp::l115_call),
  piece::op(Op::call, sp::l115_call, 2),
  piece::named(Op::method, sp::l115_dot_startswith, kNameStartswith),
  piece::op(Op::operand, sp::l115_call_2), piece::op(Op::call, sp::l115_call_2, 1),
  piece::result_callee(sp::l115_v_2, sp::l115_call_3), CHECK(3, l115_call_3, l115_call_3),
  REPAIRED(l117_check, l117_call, l117_dict, l117_call_2),
  REPAIRED_AGAIN(l119_check, l119_call, l119_dict, l119_call_2, l119_repr, l119_call_3),
  CALL_INTO(l121_call, l121_call, l121_store_v, kNameV), CHECK_CALLS(3, l122_check, l122_call), 
  REPAIRED_AGAIN(l124_check, l124_call, l124_dict, l124_call_2, l124_repr, l124_call_3),
  // R("") is None and R(None) is None: each result taken where its test stands
  piece::callee(sp::l126_check), piece::op(Op::operand, sp::l126_call),
  piece::op(Op::call, sp::l126_call), piece::taking(sp::l126_is), piece::jump_if(false, sp::l126_if, 5),
  piece::callee(sp::l126_call_2), piece::op(Op::operand, sp::l126_call_2),
  piece::op(Op::call, sp::l126_call_2), piece::result(sp::l126_is_2, sp::l126_is_2), piece::op(Op::pop_top, sp::l126_is_2),
  piece::label(5), piece::callee(sp::l126_call_3), CHECK(2, l126_call_3, l126_call_3),
  CALL_INTO(l128_call, l128_call, l128_store_v, kNameV), CHECK_CALLS(3, l129_check, l129_call), CALL_INTO(l131_call, l131_call, l131_store_v, kNameV), CHECK_CALLS(3, l132_check, l132_call),
  PRINT(l140_call, 0), PRINT(l141_call, 1), PRINT(l142_call, 1), PRINT(l143_call, 1),
  READ_INTO(l144, src, kNameSrc), COUNTED(l145_check, l145_dot_count, l145_call, l145_compare, l145_call_2),
  S(l146_check),
  // src.find(a) < src.find(b): the first result taken where the second
  // call's text is handed on, the second's for the comparison
  METHOD(l147_call, l147_dot_find, kNameFind, l147_call),
  piece::result_callee(sp::l147_call_2, sp::l147_call_2),
  piece::named(Op::method, sp::l147_dot_find_2, kNameFind), piece::op(Op::operand, sp::l147_call_2),
  piece::op(Op::call, sp::l147_call_2, 1), piece::result_callee(sp::l147_compare, sp::l147_compare), CHECK(2, l147_compare, l146_call),
  CALLS(l148_check, l148_in), CHECK_JOINED(2, l148_if, false, l148_in_2, l148_call, 6),
  S(l149_check), METHOD(l150_call, l150_dot_count, kNameCount, l150_call),
  piece::result_callee(sp::l150_compare, sp::l150_compare), CHECK(2, l150_compare, l149_call), READ_INTO(l152, src_llm, kNameSrcLlm),
  S(l153_check), S(l154_in), piece::site(sp::l154_if), piece::jump_if(false, sp::l154_if, 7), S(l154_in_2), piece::label(7),
  piece::calling_callee(sp::l154_start, sp::l154_in_2), CHECK(2, l154_in_2, l153_call),
  READ_INTO(l156, src_base, kNameSrcBase),
  S(l157_check), S(l158_in), piece::site(sp::l158_if), piece::jump_if(false, sp::l158_if, 8), S(l158_in_2), piece::label(8),
  piece::calling_callee(sp::l158_start, sp::l158_in_2), CHECK(2, l158_in_2, l157_call),
  COUNTED(l159_check, l159_dot_count, l159_call, l159_compare, l159_call_2), READ_INTO(l161, src_td, kNameSrcTd), COUNTED(l162_check, l162_dot_count, l162_call, l162_compare, l162_call_2),
  PRINT(l164_call, 0), PRINT(l165_call, 1), PRINT(l166_call, 1), PRINT(l167_call, 1),
  S(l168_import),
  IMPORT(sp::l168_import, kNamePyCompile, kNamePyCompile),
  // for f in (...): its iterator made at the line's first event (3.12's
  // loop head stands at the whole statement), the next file, or out of the
  // loop (10)
  piece::nop(sp::l169_start), piece::label(9), piece::site(sp::l169_next), piece::jump_if(false, sp::l169_next, 10), S(l169_store_f),
  // try: (11 to 12, to the handler at 13)
  piece::nop(sp::l170_nop),
  piece::label(11),
  // py_compile.compile(str(os.path.join(ROOT, f)), doraise=True)
  piece::callee(sp::l172_call_3), piece::op(Op::push_null, sp::l172_call_3),
  piece::op(Op::callable, sp::l172_call_2), piece::op(Op::push_null, sp::l172_call_2),
  piece::op(Op::callable, sp::l172_call), piece::op(Op::operand, sp::l172_call),
  piece::op(Op::operand, sp::l172_call), piece::op(Op::call, sp::l172_call, 1),
  piece::op(Op::call, sp::l172_call_2, 1), piece::op(Op::operand, sp::l172_call_3),
  piece::keywords(sp::l172_call_3, 2, kDoraiseNames), piece::op(Op::pop_top, sp::l172_call_3), CHECK_CALLS(2, l173_check, l173_call), piece::label(12),
  piece::back(sp::l173_back, 9),
  // except Exception as e: its test and name 14 to 15 and its ends 16 to
  // 19, to the cleanup at 19; its block 15 to 18, to 17
  piece::label(13), piece::op(Op::push_exc), piece::label(14),
  piece::handler(sp::l174_match), piece::jump_if(false, sp::l174_if, 16),
  S(l174_store_e), piece::op(Op::pop_top, sp::l174_store_e), piece::label(15),
  // str(e) the frame's, its result taken for check's call
  piece::callee(sp::l175_check), piece::op(Op::operand, sp::l175_call),
  piece::op(Op::call, sp::l175_call), piece::result_callee(sp::l175_call_2, sp::l175_call_2),
  CHECK(3, l175_call_2, l175_call_2), piece::label(18),
  // its end: e unbound once the handled exception is given back, as the
  // script's e = None; del e
  piece::op(Op::pop_except, sp::l175_call_2), S(l175_del), piece::back(sp::l175_back, 9),
  piece::label(16), piece::op(Op::reraise, sp::l174_reraise),
  // the block left by an exception: e = None; del e, then raised again
  piece::label(17), piece::op(Op::load_none), piece::named(Op::store, kNowhere, kNameE),
  piece::named(Op::unbind, kNowhere, kNameE), piece::op(Op::reraise, kNowhere, 1),
  piece::label(19), piece::op(Op::copy, kNowhere, 3), piece::op(Op::pop_except),
  piece::op(Op::reraise, kNowhere, 1),
  piece::label(10),
  // pkg = json.load(open("package.json")): open's result straight into load
  piece::callee(sp::l177_call_2), piece::op(Op::push_null, sp::l177_call_2),
  piece::op(Op::callable, sp::l177_call), piece::op(Op::operand, sp::l177_call),
  piece::op(Op::call, sp::l177_call), piece::op(Op::keep, sp::l177_call),
  piece::op(Op::call, sp::l177_call_2, 1), piece::op(Op::close, sp::l177_call_2),
  piece::named(Op::store, sp::l177_store_pkg, kNamePkg),
  // [int(x) for x in ...split(".") if x.isdigit()]: the next part or out
  // (24), its test, the jump back; the append (23)
  piece::callee(sp::l179_call), piece::named(Op::method, sp::l179_dot_split, kNameSplit),
  piece::op(Op::operand, sp::l179_call), piece::op(Op::call, sp::l179_call, 1),
  piece::result(sp::l179_iter, sp::l179_iter), piece::op(Op::pop_top, sp::l179_iter),
  piece::label(20), piece::site(sp::l179_next), piece::jump_if(false, sp::l179_next, 24),
  piece::callee(sp::l179_dot_isdigit), piece::named(Op::method, sp::l179_dot_isdigit, kNameIsdigit),
  piece::op(Op::call, sp::l179_call_2),
  piece::taking(sp::l179_bool), piece::jump_if(true, sp::l179_if, 23),
  piece::back(sp::l179_back, 20), piece::label(23), piece::callee(sp::l179_call_3),
  piece::op(Op::operand, sp::l179_call_3), piece::op(Op::call, sp::l179_call_3),
  piece::result(sp::l179_append, sp::l179_append), piece::op(Op::pop_top, sp::l179_append), piece::back(sp::l179_back_2, 20),
  piece::label(21),
  // its handler: the stack's cleanup at no line, the re-raise at the
  // comprehension's span, as the script's
  piece::label(22), piece::nop(kNowhere), piece::op(Op::reraise, sp::l179_list),
  piece::label(24), S(l179_store__vparts),
  CHECK_CALLS(3, l180_check, l180_call),
  PRINT(l182_call, 0), PRINT(l183_call, 1), PRINT(l184_call, 1), PRINT(l185_call, 1),
  // sys.exit(1 if FAIL else 0)
  piece::site(sp::l186_bool), piece::jump_if(false, sp::l186_if, 25),
  CALL_OUT(l186_call, l186_call), piece::ret(sp::l186_return),
  piece::label(25), CALL_OUT(l186_call_2, l186_call_2), piece::ret(sp::l186_return_2),
};
inline constexpr Region kBodyRegions[] = {
  {11, 12, 13, 0, false},  // the try block
  {14, 15, 19, 1, true},   // the except clause's test and its name
  {15, 18, 17, 1, true},   // its block
  {16, 19, 19, 1, true},   // its ends
  {20, 21, 22, 0, false},  // the comprehension's loop
};
// check: the test, then either branch and its return
inline constexpr Piece kCheckCode[] = {
  piece::resume(sp::l44_start_2),
  piece::reading(sp::l46_bool, kReadsCond), piece::jump_if(false, sp::l46_if, 1),
  S(l47_iadd), piece::reading_callee(sp::l48_call, kReadsName), PRINT_ARGS_1(l48_call), piece::ret(sp::l48_return),
  piece::label(1), S(l50_iadd), piece::reading_callee(sp::l51_call, kReadsName | kReadsDetail),
  PRINT_ARGS_1(l51_call),
  piece::ret(sp::l51_return),
};
#undef PRINT
#undef PRINT_ARGS_0
#undef PRINT_ARGS_1
#undef CALL_INTO
#undef CALL_OUT
#undef IS_DICT
#undef METHOD
#undef COUNTED
#undef REPAIRED
#undef REPAIRED_AGAIN
#undef READ_INTO
#undef CHECK_JOINED
#undef CHECK_CALLS
#undef CHECK_ARGS_3
#undef CHECK_ARGS_2
#undef CHECK
#undef CALLS
#undef S
#undef IMPORT
#undef IMPORT_FROM
// clang-format on

}  // namespace vendrik
