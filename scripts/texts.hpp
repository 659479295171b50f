// Every text the suite uses, exactly as the suite prints or passes it, and
// the objects made of them once per process (texts.cpp).
#pragma once

#include "ref.hpp"

#include <bit>
#include <cstdint>

namespace vendrik {

// clang-format off
#define VENDRIK_TEXTS(X) \
  X(rule, "========================================================================") \
  X(title_a, "A. 事故原串行为级回放（main_agent._classify_llm_error）") \
  X(label_a1, "A1 ★503无渠道(内嵌upstream 429) → 持久+零重试（事故原串）") \
  X(input_a1, "error code: 503 - {'error': {'message': 'upstream services unavailable: upstream 429: {\"error\":{\"message\":\"inference exceeds tpm/rpm limit\",\"type\":\"rate limit error\",\"code\":\"insufficient quota\"}}', 'type': 'no available channel'}, 'status': false}") \
  X(label_a2, "A2 tunnel offline → 持久（流式路径补齐 core/llm.py 语义）") \
  X(input_a2, "error code: 502 - {'error': 'tunnel offline', 'message': \"subdomain 'ph-probe.tunnel.vendrik-gw.net' tunnel is offline\"}") \
  X(label_a3, "A3 09-11 变体信封 → 持久") \
  X(input_a3, "error code: 503 - {'error': {'message': 'upstream services unavailable: no channel available for model \"mymodel\": <nil>', 'type': 'no available channel', 'status': false}") \
  X(label_a4, "A4 仅 type 字段（无前缀变体）→ 持久") \
  X(input_a4, "'type': 'no available channel'") \
  X(label_a5, "A5 真 429 仍瞬态可重试") \
  X(input_a5, "error code: 429 - {'error': {'message': 'request limited rpm reached, current: 11, limit: 10.'}}") \
  X(label_a6, "A6 429 信封 quota 文案 → 瞬态（v1.52.123 语义保持）") \
  X(input_a6, "error code: 429 - {'error': {'code': 'insufficient_quota', 'message': 'you exceeded your current quota.'}}") \
  X(label_a7, "A7 insufficient balance(429包装) → 持久（v1.53.8 语义保持）") \
  X(input_a7, "error code: 429 - {'error': {'message': 'insufficient balance', 'request_id': 'ba3b3722'}}") \
  X(label_a8, "A8 数字串 1429/4290/14293 不再误判 429 → 按瞬态 503 短退避") \
  X(input_a8, "error code: 503 - request_id=14293 channel=4290 bytes=1429") \
  X(label_a9, "A9 词边界 429 正常命中（[429]/(429)/code:429 等）") \
  X(input_a9, "http 429 [429] (429) code:429 status 429") \
  X(label_a10, "A10 402 计费 → 持久") \
  X(input_a10, "error code: 402 - {'error': {'code': 'insufficient_balance'}}") \
  X(label_a11, "A11 tunnel error(转发失败,非offline) → 瞬态") \
  X(input_a11, "error code: 502 - {'error': 'tunnel error', 'message': 'failed to forward request'}") \
  X(title_b, "B. 流式参数 JSON 修复（agents/base.py::_repair_json_args）") \
  X(label_b1, "B1 完好 JSON 不变") \
  X(input_b1, "{\"command\": \"ls -la\"}") \
  X(label_b2, "B2 ★事故截断串可修复") \
  X(input_b2, "{\"command\": \"date \\\"+%F %T %Z\\\" && echo \\\"=== curl 只读探测 PH 产品页（多个候选 slug）===\\\" && for slug in zarnoket zarnoket-cc zarnoket-2; do code=$(curl -s -o /dev/null -w \\\"%{http_code}\\\" -A \\\"Moz") \
  X(label_b3, "B3 修复结果保留命令前缀") \
  X(label_b4, "B4 字符串值中间截断 → 闭合成功") \
  X(input_b4, "{\"script\": \"return (async () => {\\n  const sleep = 1;") \
  X(label_b5, "B5 尾逗号修复") \
  X(input_b5, "{\"a\": 1, \"b\": 2,}") \
  X(label_b6, "B6 悬空键截断 → 丢弃残键") \
  X(input_b6, "{\"a\": 1, \"b\":") \
  X(label_b7, "B7 嵌套结构截断闭合") \
  X(input_b7, "{\"a\": {\"b\": [1, 2, \"x") \
  X(label_b8, "B8 裸引号损坏 → 最长有效前缀恢复") \
  X(input_b8, "{\"a\": \"x\"y\"z\"}") \
  X(label_b9, "B9 空入参安全") \
  X(label_b10a, "B10a 悬空单反斜杠截断 → 摘除后闭合") \
  X(input_b10a, "{\"cmd\": \"abc\\") \
  X(label_b10b, "B10b 双反斜杠(合法转义)截断 → 值保留反斜杠") \
  X(input_b10b, "{\"cmd\": \"abc\\\\") \
  X(title_c, "C. v0.49 救援候选源码结构（backup_model_ids 纳入）") \
  X(label_c1, "C1 backup-rescue 标记存在") \
  X(label_c2, "C2 备用模型优先入队（先 backup 后 global fallback）") \
  X(label_c3, "C3 候选按 model 名去重") \
  X(label_c4, "C4 gateway-persistent 标记存在（main_agent）") \
  X(label_c5, "C5 core/llm.py is_gateway_down 补 no available channel") \
  X(label_c6, "C6 base.py _repair_json_args 存在且被调用") \
  X(label_c7, "C7 args-repair 标记存在") \
  X(label_c8, "C8 tool_dispatcher 死候选列表补变体") \
  X(title_d, "D. 编译 + 版本") \
  X(pass_prefix, "  ✓ ") \
  X(fail_prefix, "  ✗ ") \
  X(space, " ") \
  X(got, "got ") \
  X(summary_head, "结果: ") \
  X(summary_middle, " 通过 / ") \
  X(summary_tail, " 失败") \
  X(module_name, "scripts.vendrik") \
  X(check_doc, "check(name, cond, detail='')") \
  X(path_main_agent, "agents/main_agent.py") \
  X(path_base, "agents/base.py") \
  X(path_llm, "core/llm.py") \
  X(path_tool_dispatcher, "core/tool_dispatcher.py") \
  X(path_api_server, "web/api_server.py") \
  X(path_package_json, "package.json") \
  X(utf_8, "utf-8") \
  X(dot, ".") \
  X(version, "version") \
  X(key_command, "command") \
  X(ls_la, "ls -la") \
  X(key_script, "script") \
  X(prefix_date, "date") \
  X(prefix_return, "return") \
  X(key_a, "a") \
  X(key_b, "b") \
  X(key_cmd, "cmd") \
  X(x, "x") \
  X(abc, "abc") \
  X(abc_backslash, "abc\\") \
  X(probe_backup_rescue, "v1.53.17-backup-rescue") \
  X(probe_explicit_candidates, "[v1.52.124] 显式标记才计入候选") \
  X(probe_dedup_candidates, "_dedup_candidates") \
  X(probe_seen_models, "_seen_models") \
  X(probe_gateway_persistent, "v1.53.17-gateway-persistent") \
  X(probe_no_available_channel, "no available channel") \
  X(probe_no_channel_available, "no channel available") \
  X(probe_repair_def, "def _repair_json_args") \
  X(probe_repair_call, "args = _repair_json_args(_raw_args)") \
  X(probe_args_repair, "v1.53.17-args-repair") \
  X(probe_quoted_no_available_channel, "\"no available channel\"") \
  X(compile_prefix, "compile ") \
  X(label_d2, "D2 package.json >= 1.53.17")

// Names the suite binds and looks up in the module's globals and nowhere
// else: they only key that dictionary, so they are plain texts, as equal
// to the interpreter's own names as its interned ones.
#define VENDRIK_KEYS(X) \
  X(file, "__file__") X(test, "__test__") X(ROOT, "ROOT") X(PASS, "PASS") X(FAIL, "FAIL") \
  X(check, "check") X(C, "C") X(err_ph, "err_ph") X(r, "r") X(R, "R") X(trunc, "trunc") \
  X(fixed, "fixed") X(v, "v") X(src, "src") X(src_llm, "src_llm") X(src_base, "src_base") \
  X(src_td, "src_td") X(f, "f") X(e, "e") X(pkg, "pkg") X(vparts, "_vparts")

// Interned: names of modules, attributes, parameters and keywords.
#define VENDRIK_NAMES(X) \
  X(ast, "ast") X(json, "json") X(os, "os") X(sys, "sys") X(path, "path") \
  X(abspath, "abspath") X(dirname, "dirname") X(join, "join") X(chdir, "chdir") \
  X(insert, "insert") X(exit, "exit") X(builtins, "__builtins__") \
  X(name, "name") X(cond, "cond") X(detail, "detail") \
  X(print, "print") X(open, "open") X(read, "read") X(close, "close") \
  X(encoding, "encoding") X(agents_main_agent, "agents.main_agent") \
  X(MainAgent, "MainAgent") X(classify_llm_error, "_classify_llm_error") \
  X(agents_base, "agents.base") X(repair_json_args, "_repair_json_args") \
  X(get, "get") X(startswith, "startswith") \
  X(count, "count") X(find, "find") X(py_compile, "py_compile") \
  X(compile, "compile") X(doraise, "doraise") X(load, "load") \
  X(split, "split") X(isdigit, "isdigit") X(isinstance, "isinstance")
// clang-format on

struct Constants {
#define VENDRIK_FIELD(id, text) PyObject* id;
  VENDRIK_TEXTS(VENDRIK_FIELD)
  VENDRIK_KEYS(VENDRIK_FIELD)
  VENDRIK_NAMES(VENDRIK_FIELD)
#undef VENDRIK_FIELD
  PyObject* int0;
  PyObject* int1;
  PyObject* int2;
  PyObject* int17;
  PyObject* int53;
  PyObject* empty_text;
  // fixed tuples
  PyObject* verdict_persistent;  // (False, True, False)
  PyObject* verdict_rate_limit;  // (True, False, True)
  PyObject* verdict_transient;   // (False, False, True)
  PyObject* compile_list;
  PyObject* check_defaults;  // ("",)
};

// Made once, by the first run of the process, and shared by every later
// run; a failed attempt leaves nothing behind and is tried again.
extern constinit Constants k;
int make_constants() noexcept;  // 0, or -1 with an exception set

// The largest character of a UTF-16 text, 0 when it holds a surrogate (every
// text lies in the Basic Multilingual Plane).
constexpr char16_t max_char(const char16_t* text, Py_ssize_t size) {
  char16_t max = 0;
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDFFF) return 0;
    max = text[i] > max ? text[i] : max;
  }
  return max;
}

// The unit texts are copied in: a machine word. A text's characters are
// laid out at compile time in words as the interpreter stores them (one
// byte a character up to U+00FF, else two, in this machine's byte order),
// so that making it copies words, not characters.
using Word = std::uintptr_t;
constexpr int char_size(char16_t max) { return max < 0x100 ? 1 : 2; }
// the words a text of `size` characters, none above `max`, takes
constexpr Py_ssize_t words_of(Py_ssize_t size, char16_t max) {
  return (size * char_size(max) + static_cast<Py_ssize_t>(sizeof(Word)) - 1) /
         static_cast<Py_ssize_t>(sizeof(Word));
}
// Writes the stored form of `text` into the zeroed words at `to`.
constexpr void pack(const char16_t* text, Py_ssize_t size, char16_t max, Word* to) {
  const int bits = 8 * char_size(max);
  const Py_ssize_t per_word = static_cast<Py_ssize_t>(sizeof(Word)) * 8 / bits;
  for (Py_ssize_t i = 0; i < size; ++i) {
    const Py_ssize_t at = i % per_word;
    // the character's place in the word's bytes as memory holds them
    const Py_ssize_t place = std::endian::native == std::endian::little ? at : per_word - 1 - at;
    to[i / per_word] |= static_cast<Word>(text[i]) << (place * bits);
  }
}
// A new text of `size` characters, none above `max`, copied from its words.
PyObject* text_from(const Word* words, Py_ssize_t size, char16_t max) noexcept;

}  // namespace vendrik
