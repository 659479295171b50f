// Every text the suite uses, exactly as the suite prints or passes it.
#pragma once

#include "frame.hpp"

#include <bit>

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

// Where the suite's operations stand in scripts/vendrik: line, column, end
// line, end column, each the position the compiler gives the script's own
// instruction for that operation (columns count UTF-8 bytes). A name says
// which: l<line>_<what>[_<n>], the n-th instruction of its kind that starts
// on that line, <what> the name it loads (os), stores (store_ROOT) or looks
// up as an attribute (dot_path), or else its kind: call, compare, in, item,
// iadd, bool, format, repr, string, dict, list, import, from, def, iter,
// next, append, del, is, if (a conditional jump), back (a jump back), nop,
// return, match (an except clause's test), reraise, end (a loop's end).
// Where a line event of the script stands: the first instruction of a run
// of one line, l<line>_start[_<n>] the n-th such run of that line. A site
// that begins a line stands there before it steps, as the script's frame
// does at the line's first instruction (VENDRIK_LINE_STARTS).
// clang-format off
#define VENDRIK_START_SPANS(X) \
  X(l41_start, 41, 14, 41, 15) \
  X(l47_start, 47, 8, 47, 12) \
  X(l48_start, 48, 8, 48, 13) \
  X(l50_start, 50, 8, 50, 12) \
  X(l51_start, 51, 8, 51, 13) \
  X(l54_start, 54, 0, 54, 5) \
  X(l55_start, 55, 0, 55, 5) \
  X(l56_start, 56, 0, 56, 5) \
  X(l62_start, 62, 9, 62, 270) \
  X(l66_start, 66, 4, 66, 5) \
  X(l68_start, 68, 4, 68, 83) \
  X(l70_start, 70, 4, 70, 5) \
  X(l72_start, 72, 4, 72, 77) \
  X(l74_start, 74, 4, 74, 5) \
  X(l77_start, 77, 4, 77, 5) \
  X(l81_start, 81, 4, 81, 5) \
  X(l83_start, 83, 4, 83, 5) \
  X(l86_start, 86, 4, 86, 5) \
  X(l89_start, 89, 4, 89, 5) \
  X(l91_start, 91, 4, 91, 79) \
  X(l92_start, 92, 4, 92, 5) \
  X(l95_start, 95, 4, 95, 5) \
  X(l98_start, 98, 4, 98, 5) \
  X(l101_start, 101, 0, 101, 5) \
  X(l102_start, 102, 0, 102, 5) \
  X(l103_start, 103, 0, 103, 5) \
  X(l104_start, 104, 0, 104, 5) \
  X(l109_start, 109, 8, 109, 229) \
  X(l110_start, 110, 8, 110, 9) \
  X(l114_start, 114, 4, 114, 5) \
  X(l121_start, 121, 4, 121, 5) \
  X(l128_start, 128, 4, 128, 5) \
  X(l131_start, 131, 4, 131, 5) \
  X(l140_start, 140, 0, 140, 5) \
  X(l141_start, 141, 0, 141, 5) \
  X(l142_start, 142, 0, 142, 5) \
  X(l143_start, 143, 0, 143, 5) \
  X(l144_start, 144, 6, 144, 10) \
  X(l147_start, 147, 6, 147, 9) \
  X(l150_start, 150, 6, 150, 9) \
  X(l152_start, 152, 10, 152, 14) \
  X(l154_start, 154, 6, 154, 28) \
  X(l156_start, 156, 11, 156, 15) \
  X(l158_start, 158, 6, 158, 29) \
  X(l161_start, 161, 9, 161, 13) \
  X(l164_start, 164, 0, 164, 5) \
  X(l165_start, 165, 0, 165, 5) \
  X(l166_start, 166, 0, 166, 5) \
  X(l167_start, 167, 0, 167, 5) \
  X(l169_start, 169, 9, 169, 114) \
  X(l172_start, 172, 8, 172, 18) \
  X(l174_start, 174, 11, 174, 20) \
  X(l177_start, 177, 6, 177, 10) \
  X(l179_start, 179, 27, 179, 30) \
  X(l182_start, 182, 0, 182, 5) \
  X(l183_start, 183, 0, 183, 5) \
  X(l184_start, 184, 0, 184, 5) \
  X(l185_start, 185, 0, 185, 5) \
  X(l186_start, 186, 0, 186, 3)
#define VENDRIK_FLOW_SPANS(X) \
  X(l0_start, 0, 0, 1, 0) \
  X(l1_start, 1, 0, 29, 3) \
  X(l44_start_2, 44, 0, 44, 0) \
  X(l46_if, 46, 7, 46, 11) \
  X(l48_return, 48, 8, 48, 30) \
  X(l51_return, 51, 8, 51, 39) \
  X(l82_if, 82, 39, 82, 68) \
  X(l82_is_2, 82, 56, 82, 68) \
  X(l111_if, 111, 40, 111, 86) \
  X(l112_if, 112, 43, 112, 119) \
  X(l115_if, 115, 55, 115, 62) \
  X(l126_if, 126, 28, 126, 61) \
  X(l148_if, 148, 38, 148, 90) \
  X(l154_if, 154, 6, 154, 77) \
  X(l158_if, 158, 6, 158, 95) \
  X(l169_next, 169, 9, 169, 114) \
  X(l170_nop, 170, 4, 175, 44) \
  X(l173_back, 173, 8, 173, 35) \
  X(l174_match, 174, 4, 175, 44) \
  X(l174_if, 174, 4, 175, 44) \
  X(l174_reraise, 174, 4, 175, 44) \
  X(l175_back, 175, 8, 175, 44) \
  X(l179_if, 179, 11, 179, 17) \
  X(l179_back, 179, 11, 179, 17) \
  X(l179_back_2, 179, 11, 179, 17) \
  X(l186_if, 186, 14, 186, 18) \
  X(l186_call_2, 186, 0, 186, 26) \
  X(l186_return, 186, 0, 186, 26) \
  X(l186_return_2, 186, 0, 186, 26)
#define VENDRIK_SPANS(X) \
  X(l32_import, 32, 0, 32, 10) \
  X(l33_import, 33, 0, 33, 11) \
  X(l34_import, 34, 0, 34, 9) \
  X(l35_import, 35, 0, 35, 10) \
  X(l37_os, 37, 7, 37, 9) \
  X(l37_dot_path, 37, 7, 37, 14) \
  X(l37_dot_dirname, 37, 7, 37, 22) \
  X(l37_os_2, 37, 23, 37, 25) \
  X(l37_dot_path_2, 37, 23, 37, 30) \
  X(l37_dot_dirname_2, 37, 23, 37, 38) \
  X(l37_os_3, 37, 39, 37, 41) \
  X(l37_dot_path_3, 37, 39, 37, 46) \
  X(l37_dot_abspath, 37, 39, 37, 54) \
  X(l37___file__, 37, 55, 37, 63) \
  X(l37_call, 37, 39, 37, 64) \
  X(l37_call_2, 37, 23, 37, 65) \
  X(l37_call_3, 37, 7, 37, 66) \
  X(l37_store_ROOT, 37, 0, 37, 4) \
  X(l38_os, 38, 0, 38, 2) \
  X(l38_dot_chdir, 38, 0, 38, 8) \
  X(l38_ROOT, 38, 9, 38, 13) \
  X(l38_call, 38, 0, 38, 14) \
  X(l39_sys, 39, 0, 39, 3) \
  X(l39_dot_path, 39, 0, 39, 8) \
  X(l39_dot_insert, 39, 0, 39, 15) \
  X(l39_ROOT, 39, 19, 39, 23) \
  X(l39_call, 39, 0, 39, 24) \
  X(l41_store_PASS, 41, 0, 41, 4) \
  X(l41_store_FAIL, 41, 7, 41, 11) \
  X(l44_def, 44, 0, 51, 39) \
  X(l44_store_check, 44, 0, 51, 39) \
  X(l54_call, 54, 0, 54, 15) \
  X(l55_call, 55, 0, 55, 75) \
  X(l56_call, 56, 0, 56, 15) \
  X(l57_import, 57, 0, 57, 39) \
  X(l57_from, 57, 0, 57, 39) \
  X(l57_store_MainAgent, 57, 0, 57, 39) \
  X(l59_MainAgent, 59, 4, 59, 13) \
  X(l59_dot__classify_llm_error, 59, 4, 59, 33) \
  X(l59_store_C, 59, 0, 59, 1) \
  X(l62_store_err_ph, 62, 0, 62, 6) \
  X(l66_C, 66, 4, 66, 5) \
  X(l66_err_ph, 66, 6, 66, 12) \
  X(l66_call, 66, 4, 66, 13) \
  X(l66_store_r, 66, 0, 66, 1) \
  X(l67_check, 67, 0, 67, 5) \
  X(l68_r, 68, 85, 68, 86) \
  X(l68_compare, 68, 85, 68, 110) \
  X(l68_r_2, 68, 119, 68, 120) \
  X(l68_format, 68, 118, 68, 121) \
  X(l68_string, 68, 112, 68, 122) \
  X(l67_call, 67, 0, 68, 123) \
  X(l70_C, 70, 4, 70, 5) \
  X(l70_call, 70, 4, 70, 137) \
  X(l70_store_r, 70, 0, 70, 1) \
  X(l71_check, 71, 0, 71, 5) \
  X(l72_r, 72, 79, 72, 80) \
  X(l72_compare, 72, 79, 72, 104) \
  X(l72_r_2, 72, 113, 72, 114) \
  X(l72_format, 72, 112, 72, 115) \
  X(l72_string, 72, 106, 72, 116) \
  X(l71_call, 71, 0, 72, 117) \
  X(l74_C, 74, 4, 74, 5) \
  X(l74_call, 74, 4, 74, 191) \
  X(l74_store_r, 74, 0, 74, 1) \
  X(l75_check, 75, 0, 75, 5) \
  X(l75_r, 75, 42, 75, 43) \
  X(l75_compare, 75, 42, 75, 67) \
  X(l75_r_2, 75, 76, 75, 77) \
  X(l75_format, 75, 75, 75, 78) \
  X(l75_string, 75, 69, 75, 79) \
  X(l75_call, 75, 0, 75, 80) \
  X(l77_C, 77, 4, 77, 5) \
  X(l77_call, 77, 4, 77, 39) \
  X(l77_store_r, 77, 0, 77, 1) \
  X(l78_check, 78, 0, 78, 5) \
  X(l78_r, 78, 59, 78, 60) \
  X(l78_compare, 78, 59, 78, 84) \
  X(l78_r_2, 78, 93, 78, 94) \
  X(l78_format, 78, 92, 78, 95) \
  X(l78_string, 78, 86, 78, 96) \
  X(l78_call, 78, 0, 78, 97) \
  X(l81_C, 81, 4, 81, 5) \
  X(l81_call, 81, 4, 81, 105) \
  X(l81_store_r, 81, 0, 81, 1) \
  X(l82_check, 82, 0, 82, 5) \
  X(l82_r, 82, 39, 82, 40) \
  X(l82_item, 82, 39, 82, 43) \
  X(l82_r_2, 82, 56, 82, 57) \
  X(l82_item_2, 82, 56, 82, 60) \
  X(l82_r_3, 82, 77, 82, 78) \
  X(l82_format, 82, 76, 82, 79) \
  X(l82_string, 82, 70, 82, 80) \
  X(l82_call, 82, 0, 82, 81) \
  X(l83_C, 83, 4, 83, 5) \
  X(l83_call, 83, 4, 83, 115) \
  X(l83_store_r, 83, 0, 83, 1) \
  X(l84_check, 84, 0, 84, 5) \
  X(l84_r, 84, 75, 84, 76) \
  X(l84_compare, 84, 75, 84, 99) \
  X(l84_r_2, 84, 108, 84, 109) \
  X(l84_format, 84, 107, 84, 110) \
  X(l84_string, 84, 101, 84, 111) \
  X(l84_call, 84, 0, 84, 112) \
  X(l86_C, 86, 4, 86, 5) \
  X(l86_call, 86, 4, 86, 99) \
  X(l86_store_r, 86, 0, 86, 1) \
  X(l87_check, 87, 0, 87, 5) \
  X(l87_r, 87, 81, 87, 82) \
  X(l87_compare, 87, 81, 87, 106) \
  X(l87_r_2, 87, 115, 87, 116) \
  X(l87_format, 87, 114, 87, 117) \
  X(l87_string, 87, 108, 87, 118) \
  X(l87_call, 87, 0, 87, 119) \
  X(l89_C, 89, 4, 89, 5) \
  X(l89_call, 89, 4, 89, 67) \
  X(l89_store_r, 89, 0, 89, 1) \
  X(l90_check, 90, 0, 90, 5) \
  X(l91_r, 91, 81, 91, 82) \
  X(l91_compare, 91, 81, 91, 106) \
  X(l91_r_2, 91, 115, 91, 116) \
  X(l91_format, 91, 114, 91, 117) \
  X(l91_string, 91, 108, 91, 118) \
  X(l90_call, 90, 0, 91, 119) \
  X(l92_C, 92, 4, 92, 5) \
  X(l92_call, 92, 4, 92, 49) \
  X(l92_store_r, 92, 0, 92, 1) \
  X(l93_check, 93, 0, 93, 5) \
  X(l93_r, 93, 69, 93, 70) \
  X(l93_item, 93, 69, 93, 73) \
  X(l93_r_2, 93, 90, 93, 91) \
  X(l93_format, 93, 89, 93, 92) \
  X(l93_string, 93, 83, 93, 93) \
  X(l93_call, 93, 0, 93, 94) \
  X(l95_C, 95, 4, 95, 5) \
  X(l95_call, 95, 4, 95, 70) \
  X(l95_store_r, 95, 0, 95, 1) \
  X(l96_check, 96, 0, 96, 5) \
  X(l96_r, 96, 35, 96, 36) \
  X(l96_compare, 96, 35, 96, 60) \
  X(l96_r_2, 96, 69, 96, 70) \
  X(l96_format, 96, 68, 96, 71) \
  X(l96_string, 96, 62, 96, 72) \
  X(l96_call, 96, 0, 96, 73) \
  X(l98_C, 98, 4, 98, 5) \
  X(l98_call, 98, 4, 98, 92) \
  X(l98_store_r, 98, 0, 98, 1) \
  X(l99_check, 99, 0, 99, 5) \
  X(l99_r, 99, 62, 99, 63) \
  X(l99_compare, 99, 62, 99, 87) \
  X(l99_r_2, 99, 96, 99, 97) \
  X(l99_format, 99, 95, 99, 98) \
  X(l99_string, 99, 89, 99, 99) \
  X(l99_call, 99, 0, 99, 100) \
  X(l101_call, 101, 0, 101, 7) \
  X(l102_call, 102, 0, 102, 15) \
  X(l103_call, 103, 0, 103, 75) \
  X(l104_call, 104, 0, 104, 15) \
  X(l105_import, 105, 0, 105, 46) \
  X(l105_from, 105, 0, 105, 46) \
  X(l105_store_R, 105, 0, 105, 46) \
  X(l107_check, 107, 0, 107, 5) \
  X(l107_R, 107, 31, 107, 32) \
  X(l107_call, 107, 31, 107, 57) \
  X(l107_dict, 107, 61, 107, 82) \
  X(l107_compare, 107, 31, 107, 82) \
  X(l107_call_2, 107, 0, 107, 83) \
  X(l109_store_trunc, 109, 0, 109, 5) \
  X(l110_R, 110, 8, 110, 9) \
  X(l110_trunc, 110, 10, 110, 15) \
  X(l110_call, 110, 8, 110, 16) \
  X(l110_store_fixed, 110, 0, 110, 5) \
  X(l111_check, 111, 0, 111, 5) \
  X(l111_fixed, 111, 51, 111, 56) \
  X(l111_call, 111, 40, 111, 63) \
  X(l111_fixed_2, 111, 81, 111, 86) \
  X(l111_in, 111, 68, 111, 86) \
  X(l111_fixed_3, 111, 95, 111, 100) \
  X(l111_repr, 111, 94, 111, 103) \
  X(l111_string, 111, 88, 111, 104) \
  X(l111_item, 111, 88, 111, 110) \
  X(l111_call_2, 111, 0, 111, 111) \
  X(l112_check, 112, 0, 112, 5) \
  X(l112_fixed, 112, 54, 112, 59) \
  X(l112_call, 112, 43, 112, 66) \
  X(l112_fixed_2, 112, 75, 112, 80) \
  X(l112_dot_get, 112, 75, 112, 84) \
  X(l112_call_2, 112, 75, 112, 99) \
  X(l112_call_3, 112, 71, 112, 100) \
  X(l112_dot_startswith, 112, 71, 112, 111) \
  X(l112_call_4, 112, 71, 112, 119) \
  X(l112_fixed_3, 112, 128, 112, 133) \
  X(l112_repr, 112, 127, 112, 136) \
  X(l112_string, 112, 121, 112, 137) \
  X(l112_item, 112, 121, 112, 143) \
  X(l112_call_5, 112, 0, 112, 144) \
  X(l114_R, 114, 4, 114, 5) \
  X(l114_call, 114, 4, 114, 63) \
  X(l114_store_v, 114, 0, 114, 1) \
  X(l115_check, 115, 0, 115, 5) \
  X(l115_v, 115, 55, 115, 56) \
  X(l115_bool, 115, 55, 115, 62) \
  X(l115_dict, 115, 60, 115, 62) \
  X(l115_dot_get, 115, 54, 115, 67) \
  X(l115_call, 115, 54, 115, 81) \
  X(l115_dot_startswith, 115, 54, 115, 92) \
  X(l115_call_2, 115, 54, 115, 102) \
  X(l115_v_2, 115, 111, 115, 112) \
  X(l115_repr, 115, 110, 115, 115) \
  X(l115_string, 115, 104, 115, 116) \
  X(l115_item, 115, 104, 115, 122) \
  X(l115_call_3, 115, 0, 115, 123) \
  X(l117_check, 117, 0, 117, 5) \
  X(l117_R, 117, 28, 117, 29) \
  X(l117_call, 117, 28, 117, 50) \
  X(l117_dict, 117, 54, 117, 70) \
  X(l117_compare, 117, 28, 117, 70) \
  X(l117_call_2, 117, 0, 117, 71) \
  X(l119_check, 119, 0, 119, 5) \
  X(l119_R, 119, 45, 119, 46) \
  X(l119_call, 119, 45, 119, 63) \
  X(l119_dict, 119, 67, 119, 75) \
  X(l119_compare, 119, 45, 119, 75) \
  X(l119_R_2, 119, 84, 119, 85) \
  X(l119_call_2, 119, 84, 119, 102) \
  X(l119_repr, 119, 83, 119, 105) \
  X(l119_string, 119, 77, 119, 106) \
  X(l119_call_3, 119, 0, 119, 107) \
  X(l121_R, 121, 4, 121, 5) \
  X(l121_call, 121, 4, 121, 30) \
  X(l121_store_v, 121, 0, 121, 1) \
  X(l122_check, 122, 0, 122, 5) \
  X(l122_v, 122, 37, 122, 38) \
  X(l122_list, 122, 54, 122, 65) \
  X(l122_dict, 122, 48, 122, 66) \
  X(l122_dict_2, 122, 42, 122, 67) \
  X(l122_compare, 122, 37, 122, 67) \
  X(l122_v_2, 122, 76, 122, 77) \
  X(l122_repr, 122, 75, 122, 80) \
  X(l122_string, 122, 69, 122, 81) \
  X(l122_call, 122, 0, 122, 82) \
  X(l124_check, 124, 0, 124, 5) \
  X(l124_R, 124, 57, 124, 58) \
  X(l124_call, 124, 57, 124, 76) \
  X(l124_dict, 124, 80, 124, 90) \
  X(l124_compare, 124, 57, 124, 90) \
  X(l124_R_2, 124, 99, 124, 100) \
  X(l124_call_2, 124, 99, 124, 118) \
  X(l124_repr, 124, 98, 124, 121) \
  X(l124_string, 124, 92, 124, 122) \
  X(l124_call_3, 124, 0, 124, 123) \
  X(l126_check, 126, 0, 126, 5) \
  X(l126_R, 126, 28, 126, 29) \
  X(l126_call, 126, 28, 126, 33) \
  X(l126_is, 126, 28, 126, 41) \
  X(l126_R_2, 126, 46, 126, 47) \
  X(l126_call_2, 126, 46, 126, 53) \
  X(l126_is_2, 126, 46, 126, 61) \
  X(l126_call_3, 126, 0, 126, 62) \
  X(l128_R, 128, 4, 128, 5) \
  X(l128_call, 128, 4, 128, 23) \
  X(l128_store_v, 128, 0, 128, 1) \
  X(l129_check, 129, 0, 129, 5) \
  X(l129_v, 129, 59, 129, 60) \
  X(l129_dict, 129, 64, 129, 78) \
  X(l129_compare, 129, 59, 129, 78) \
  X(l129_v_2, 129, 87, 129, 88) \
  X(l129_repr, 129, 86, 129, 91) \
  X(l129_string, 129, 80, 129, 92) \
  X(l129_call, 129, 0, 129, 93) \
  X(l131_R, 131, 4, 131, 5) \
  X(l131_call, 131, 4, 131, 25) \
  X(l131_store_v, 131, 0, 131, 1) \
  X(l132_check, 132, 0, 132, 5) \
  X(l132_v, 132, 70, 132, 71) \
  X(l132_dict, 132, 75, 132, 91) \
  X(l132_compare, 132, 70, 132, 91) \
  X(l132_v_2, 132, 100, 132, 101) \
  X(l132_repr, 132, 99, 132, 104) \
  X(l132_string, 132, 93, 132, 105) \
  X(l132_call, 132, 0, 132, 106) \
  X(l140_call, 140, 0, 140, 7) \
  X(l141_call, 141, 0, 141, 15) \
  X(l142_call, 142, 0, 142, 71) \
  X(l143_call, 143, 0, 143, 15) \
  X(l144_call, 144, 6, 144, 52) \
  X(l144_dot_read, 144, 6, 144, 57) \
  X(l144_call_2, 144, 6, 144, 59) \
  X(l144_store_src, 144, 0, 144, 3) \
  X(l145_check, 145, 0, 145, 5) \
  X(l145_src, 145, 39, 145, 42) \
  X(l145_dot_count, 145, 39, 145, 48) \
  X(l145_call, 145, 39, 145, 74) \
  X(l145_compare, 145, 39, 145, 79) \
  X(l145_call_2, 145, 0, 145, 80) \
  X(l146_check, 146, 0, 146, 5) \
  X(l147_src, 147, 6, 147, 9) \
  X(l147_dot_find, 147, 6, 147, 14) \
  X(l147_call, 147, 6, 147, 40) \
  X(l147_src_2, 147, 43, 147, 46) \
  X(l147_dot_find_2, 147, 43, 147, 51) \
  X(l147_call_2, 147, 43, 147, 94) \
  X(l147_compare, 147, 6, 147, 94) \
  X(l146_call, 146, 0, 147, 95) \
  X(l148_check, 148, 0, 148, 5) \
  X(l148_src, 148, 61, 148, 64) \
  X(l148_in, 148, 38, 148, 64) \
  X(l148_src_2, 148, 87, 148, 90) \
  X(l148_in_2, 148, 69, 148, 90) \
  X(l148_call, 148, 0, 148, 91) \
  X(l149_check, 149, 0, 149, 5) \
  X(l150_src, 150, 6, 150, 9) \
  X(l150_dot_count, 150, 6, 150, 15) \
  X(l150_call, 150, 6, 150, 46) \
  X(l150_compare, 150, 6, 150, 51) \
  X(l149_call, 149, 0, 150, 52) \
  X(l152_call, 152, 10, 152, 47) \
  X(l152_dot_read, 152, 10, 152, 52) \
  X(l152_call_2, 152, 10, 152, 54) \
  X(l152_store_src_llm, 152, 0, 152, 7) \
  X(l153_check, 153, 0, 153, 5) \
  X(l154_src_llm, 154, 32, 154, 39) \
  X(l154_in, 154, 6, 154, 39) \
  X(l154_src_llm_2, 154, 70, 154, 77) \
  X(l154_in_2, 154, 44, 154, 77) \
  X(l153_call, 153, 0, 154, 78) \
  X(l156_call, 156, 11, 156, 51) \
  X(l156_dot_read, 156, 11, 156, 56) \
  X(l156_call_2, 156, 11, 156, 58) \
  X(l156_store_src_base, 156, 0, 156, 8) \
  X(l157_check, 157, 0, 157, 5) \
  X(l158_src_base, 158, 33, 158, 41) \
  X(l158_in, 158, 6, 158, 41) \
  X(l158_src_base_2, 158, 87, 158, 95) \
  X(l158_in_2, 158, 46, 158, 95) \
  X(l157_call, 157, 0, 158, 96) \
  X(l159_check, 159, 0, 159, 5) \
  X(l159_src_base, 159, 37, 159, 45) \
  X(l159_dot_count, 159, 37, 159, 51) \
  X(l159_call, 159, 37, 159, 75) \
  X(l159_compare, 159, 37, 159, 80) \
  X(l159_call_2, 159, 0, 159, 81) \
  X(l161_call, 161, 9, 161, 58) \
  X(l161_dot_read, 161, 9, 161, 63) \
  X(l161_call_2, 161, 9, 161, 65) \
  X(l161_store_src_td, 161, 0, 161, 6) \
  X(l162_check, 162, 0, 162, 5) \
  X(l162_src_td, 162, 53, 162, 59) \
  X(l162_dot_count, 162, 53, 162, 65) \
  X(l162_call, 162, 53, 162, 91) \
  X(l162_compare, 162, 53, 162, 96) \
  X(l162_call_2, 162, 0, 162, 97) \
  X(l164_call, 164, 0, 164, 7) \
  X(l165_call, 165, 0, 165, 15) \
  X(l166_call, 166, 0, 166, 27) \
  X(l167_call, 167, 0, 167, 15) \
  X(l168_import, 168, 0, 168, 17) \
  X(l169_store_f, 169, 4, 169, 5) \
  X(l172_py_compile, 172, 8, 172, 18) \
  X(l172_dot_compile, 172, 8, 172, 26) \
  X(l172_os, 172, 31, 172, 33) \
  X(l172_dot_path, 172, 31, 172, 38) \
  X(l172_dot_join, 172, 31, 172, 43) \
  X(l172_ROOT, 172, 44, 172, 48) \
  X(l172_f, 172, 50, 172, 51) \
  X(l172_call, 172, 31, 172, 52) \
  X(l172_call_2, 172, 27, 172, 53) \
  X(l172_call_3, 172, 8, 172, 68) \
  X(l173_check, 173, 8, 173, 13) \
  X(l173_f, 173, 25, 173, 26) \
  X(l173_format, 173, 24, 173, 27) \
  X(l173_string, 173, 14, 173, 28) \
  X(l173_call, 173, 8, 173, 35) \
  X(l177_json, 177, 6, 177, 10) \
  X(l177_dot_load, 177, 6, 177, 15) \
  X(l177_call, 177, 16, 177, 36) \
  X(l177_call_2, 177, 6, 177, 37) \
  X(l177_store_pkg, 177, 0, 177, 3) \
  X(l179_pkg, 179, 27, 179, 30) \
  X(l179_item, 179, 27, 179, 41) \
  X(l179_dot_split, 179, 27, 179, 47) \
  X(l179_call, 179, 27, 179, 52) \
  X(l179_iter, 179, 27, 179, 52) \
  X(l179_list, 179, 10, 179, 68) \
  X(l179_next, 179, 27, 179, 52) \
  X(l179_dot_isdigit, 179, 56, 179, 65) \
  X(l179_call_2, 179, 56, 179, 67) \
  X(l179_bool, 179, 56, 179, 67) \
  X(l179_call_3, 179, 11, 179, 17) \
  X(l179_append, 179, 11, 179, 17) \
  X(l179_store__vparts, 179, 0, 179, 7) \
  X(l180_check, 180, 0, 180, 5) \
  X(l180__vparts, 180, 36, 180, 43) \
  X(l180_list, 180, 47, 180, 58) \
  X(l180_compare, 180, 36, 180, 58) \
  X(l180_pkg, 180, 67, 180, 70) \
  X(l180_item, 180, 67, 180, 81) \
  X(l180_format, 180, 66, 180, 82) \
  X(l180_string, 180, 60, 180, 83) \
  X(l180_call, 180, 0, 180, 84) \
  X(l182_call, 182, 0, 182, 7) \
  X(l183_call, 183, 0, 183, 15) \
  X(l184_PASS, 184, 17, 184, 21) \
  X(l184_format, 184, 16, 184, 22) \
  X(l184_FAIL, 184, 33, 184, 37) \
  X(l184_format_2, 184, 32, 184, 38) \
  X(l184_string, 184, 6, 184, 46) \
  X(l184_call, 184, 0, 184, 47) \
  X(l185_call, 185, 0, 185, 15) \
  X(l186_sys, 186, 0, 186, 3) \
  X(l186_dot_exit, 186, 0, 186, 8) \
  X(l186_FAIL, 186, 14, 186, 18) \
  X(l186_bool, 186, 14, 186, 18) \
  X(l186_call, 186, 0, 186, 26) \
  X(l174_store_e, 174, 4, 175, 44) \
  X(l175_check, 175, 8, 175, 13) \
  X(l175_f, 175, 25, 175, 26) \
  X(l175_format, 175, 24, 175, 27) \
  X(l175_string, 175, 14, 175, 28) \
  X(l175_e, 175, 41, 175, 42) \
  X(l175_call, 175, 37, 175, 43) \
  X(l175_call_2, 175, 8, 175, 44) \
  X(l175_del, 175, 8, 175, 44) \
  X(l46_bool, 46, 7, 46, 11) \
  X(l47_PASS, 47, 8, 47, 12) \
  X(l47_iadd, 47, 8, 47, 17) \
  X(l47_store_PASS, 47, 8, 47, 12) \
  X(l48_format, 48, 22, 48, 28) \
  X(l48_string, 48, 14, 48, 29) \
  X(l48_call, 48, 8, 48, 30) \
  X(l50_FAIL, 50, 8, 50, 12) \
  X(l50_iadd, 50, 8, 50, 17) \
  X(l50_store_FAIL, 50, 8, 50, 12) \
  X(l51_format, 51, 22, 51, 28) \
  X(l51_format_2, 51, 29, 51, 37) \
  X(l51_string, 51, 14, 51, 38) \
  X(l51_call, 51, 8, 51, 39) \
  VENDRIK_START_SPANS(X) \
  VENDRIK_FLOW_SPANS(X)

// (site, start) for each site that begins a line whose first instruction in
// the script is not the site's own operation
#define VENDRIK_LINE_STARTS(X) \
  X(l41_store_PASS, l41_start) X(l54_call, l54_start) X(l55_call, l55_start) \
  X(l56_call, l56_start) X(l62_store_err_ph, l62_start) X(l66_call, l66_start) \
  X(l68_compare, l68_start) X(l70_call, l70_start) X(l72_compare, l72_start) \
  X(l74_call, l74_start) X(l77_call, l77_start) X(l81_call, l81_start) X(l83_call, l83_start) \
  X(l86_call, l86_start) X(l89_call, l89_start) X(l91_compare, l91_start) \
  X(l92_call, l92_start) X(l95_call, l95_start) X(l98_call, l98_start) X(l101_call, l101_start) \
  X(l102_call, l102_start) X(l103_call, l103_start) X(l104_call, l104_start) \
  X(l109_store_trunc, l109_start) X(l110_call, l110_start) X(l114_call, l114_start) \
  X(l121_call, l121_start) X(l128_call, l128_start) X(l131_call, l131_start) \
  X(l140_call, l140_start) X(l141_call, l141_start) X(l142_call, l142_start) \
  X(l143_call, l143_start) X(l144_call, l144_start) X(l147_call, l147_start) \
  X(l150_call, l150_start) X(l152_call, l152_start) X(l154_in, l154_start) \
  X(l156_call, l156_start) X(l158_in, l158_start) X(l161_call, l161_start) \
  X(l164_call, l164_start) X(l165_call, l165_start) X(l166_call, l166_start) \
  X(l167_call, l167_start) X(l172_call_3, l172_start) \
  X(l174_match, l174_start) X(l177_call_2, l177_start) X(l179_call, l179_start) \
  X(l182_call, l182_start) X(l183_call, l183_start) X(l184_call, l184_start) \
  X(l185_call, l185_start) X(l186_bool, l186_start) X(l47_iadd, l47_start) \
  X(l48_call, l48_start) X(l50_iadd, l50_start) X(l51_call, l51_start)
// clang-format on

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
inline constexpr Py_ssize_t kSpanCount = sizeof kSpans / sizeof kSpans[0];

// Where each site stands before it steps: the start of its line when it
// begins one (the line event's position), else its own span.
struct LineStart {
  Where site, start;
};
inline constexpr LineStart kLineStarts[] = {
#define VENDRIK_LINE_START(site, start) {sp::site, sp::start},
    VENDRIK_LINE_STARTS(VENDRIK_LINE_START)
#undef VENDRIK_LINE_START
};
// The carrying codes, piece by piece in the script's order. A site is a
// call of the step, at the span of an operation of the script; a branch is
// a site whose step decides the conditional jump that follows it, as the
// script's test does there; the rest are the script's own control flow: its
// loops' jumps back, section D's handler, the returns. A site that begins a
// line stands at the line's first instruction before it steps.
enum class Is : unsigned char {
  resume,
  nop,
  site,
  branch,      // jumps to `label` when the step answers `when`
  handler,     // a branch that an exception of the try block arrives at
  back,        // a jump back to `label`
  label,       // where jumps and handlers go
  ret,         // return None
  push_exc,    // an except block's start: the handled exception saved
  pop_top,     // the exception the block took as its name
  pop_except,  // the saved exception back
  reraise,     // arg 1: with the offset the exception was raised at
  copy,        // arg: the depth of the copied value
  load_none,   // None pushed
  unbind,      // DELETE_NAME: arg, the name's index
  // the frame's own import, in the code run under 3.15's lazy imports
  // only: arg, the module's name; reads, the name bound; for a
  // from-import, label the from-list's constant and when set
  import_name,
  import_from,  // arg, label as import_name; the imported name: `before`
  // a call the frame makes: the site whose step answers its callable, the
  // operands that take the values handed after it (a callable's answers
  // something callable where the frame is idle), the call (arg: its
  // arguments past the self slot) and the store of its result (arg: the
  // name's index)
  callee,
  operand,
  callable,
  push_null,
  call,
  store,
  method,   // the frame's own lookup of a method (arg: its name's index), as LOAD_ATTR's
  call_kw,  // a call with keywords: arg its arguments past the self slot, label the names'
  // the file a call opened, kept by the carrier (the value on the stack
  // passes on), then closed as the next call returns: its failure there
  keep,
  close,
  // a call's result handed to the carrier and taken off the stack, for the
  // site after it, whose step does not hold it while the statement runs on
  give,
};
// The names the frame's own imports use (co_names), and the from-lists
// after the step and None in co_consts.
enum : unsigned char {
  kNameAst,
  kNameJson,
  kNameOs,
  kNameSys,
  kNameMainAgentModule,
  kNameMainAgent,
  kNameBase,
  kNameRepair,
  kNameR,
  kNamePyCompile,
  // what the frame's own calls store
  kNameRoot,
  kNameResult,
  kNameFixed,
  kNameV,
  kNamePkg,
  kNameSrc,
  kNameSrcLlm,
  kNameSrcBase,
  kNameSrcTd,
  // what the frame's own lookups name
  kNameInsert,
  kNameRead,
  kNameCount,
  kNameFind,
  kNameGet,
  kNameStartswith,
  kNameSplit,
  kNameIsdigit,
  // what the frame's own except block unbinds as it is left by an exception
  kNameE,
  kFrameNames
};
// the keyword names of the frame's own calls, then (under lazy imports) the
// from-lists
enum : unsigned char { kEncodingNames = 2, kDoraiseNames, kFromMainAgent, kFromRepair };
inline constexpr Where kNowhere = 0xFFFF;  // an instruction without location
struct Piece {
  Is is;
  Where at = kNowhere;    // the step's span, or the instruction's
  Where jump = kNowhere;  // a branch's jump; a site's call
  unsigned char label = 0;
  bool when = false;        // branch: the step's answer that jumps
  unsigned char arg = 0;    // reraise, copy: the instruction's argument
  unsigned char reads = 0;  // a site of check: the locals it hands its step
  // a callee: 1, its step answering a call's callable; else 0
  unsigned char calls = 0;
  // a call written over two lines: where the script's instruction before
  // the call stands, which is where the caller's RAISE and PY_UNWIND events
  // stand when a function called there raises
  Where before = kNowhere;
  // a site whose step takes the value on the frame's stack, the result of
  // the call before it, which the statement goes on using (the step & it)
  bool takes = false;
};
// The locals of check a site reads from its frame as its step is called,
// as the script's statement reads them there.
enum : unsigned char { kReadsName = 1, kReadsCond = 2, kReadsDetail = 4 };
// an exception between labels `from` and `to` goes to `target`, the value
// stack cut to `depth` (and the offset pushed)
struct Region {
  unsigned char from, to, target, depth;
  bool lasti;
};

namespace piece {
constexpr Piece site(Where at) { return {Is::site, at}; }
// a site whose statement is a call: its step at the call's whole span, the
// frame's position while the call runs
constexpr Piece calling(Where at, Where call) { return {Is::site, at, call}; }
constexpr Piece after(Where at, Where before) {
  return {Is::site, at, kNowhere, 0, false, 0, 0, 0, before};
}
constexpr Piece branch(Where at, Where jump, bool when, unsigned char label) {
  return {Is::branch, at, jump, label, when};
}
constexpr Piece reading(Piece p, unsigned char reads) {
  p.reads = reads;
  return p;
}
constexpr Piece handler(Where at, Where jump, unsigned char label) {
  return {Is::handler, at, jump, label, false};
}
constexpr Piece back(Where at, unsigned char label) { return {Is::back, at, kNowhere, label}; }
constexpr Piece label(unsigned char n) { return {Is::label, kNowhere, kNowhere, n}; }
constexpr Piece nop(Where at) { return {Is::nop, at}; }
constexpr Piece ret(Where at) { return {Is::ret, at}; }
constexpr Piece resume(Where at) { return {Is::resume, at}; }
constexpr Piece op(Is is, Where at = kNowhere, unsigned char arg = 0) {
  return {is, at, kNowhere, 0, false, arg};
}
constexpr Piece import_name(Where at, unsigned char module, unsigned char bound) {
  return {Is::import_name, at, kNowhere, 0, false, module, bound};
}
constexpr Piece import_from(Where at, unsigned char module, unsigned char from_list,
                            unsigned char name, unsigned char bound) {
  return {Is::import_from, at, kNowhere, from_list, false, module, bound, 0, name};
}
// the site after a call, whose step (at `step`) takes the call's result;
// as a callee, it answers the next call's callable
constexpr Piece result(Where at, Where step) {
  Piece p{Is::site, at, step};
  p.takes = true;
  return p;
}
constexpr Piece taking(Piece p) {
  p.takes = true;
  return p;
}
constexpr Piece result_callee(Where at, Where step) {
  Piece p{Is::callee, at, step};
  p.calls = 1;
  p.takes = true;
  return p;
}
// a call with keywords, `arguments` past the self slot, their names the
// constant `names`
constexpr Piece keywords(Where at, unsigned char arguments, unsigned char names) {
  return {Is::call_kw, at, kNowhere, names, false, arguments};
}
// a call site: its step at `at` answers the callable
constexpr Piece callee(Where at) {
  Piece p{Is::callee, at};
  p.calls = 1;
  return p;
}
}  // namespace piece

// clang-format off
#define S(id) piece::site(sp::id)
#define CALLS(id, call) piece::calling(sp::id, sp::call)
#define AFTER(id, before) piece::after(sp::id, sp::before)
// print(x) and print(), the frame's own call: its one argument in the self
// slot, or no self
#define PRINT_ARGS_1(id) \
  piece::op(Is::operand, sp::id), piece::op(Is::call, sp::id), piece::op(Is::pop_top, sp::id)
#define PRINT_ARGS_0(id) \
  piece::op(Is::push_null, sp::id), piece::op(Is::call, sp::id), piece::op(Is::pop_top, sp::id)
#define PRINT(id, n) piece::callee(sp::id), PRINT_ARGS_##n(id)
// name = f(x) and f(x), the frame's own call: f the site's step answers,
// x in the self slot, the call at its span
#define CALL_INTO(id, at, into, name) \
  piece::callee(sp::id), piece::op(Is::operand, sp::at), piece::op(Is::call, sp::at), \
  piece::op(Is::store, sp::into, name)
// name = open(path, encoding="utf-8").read(): open, the path in the self
// slot, the encoding; the file kept, the frame's own lookup of read and its
// call, the file closed at once
#define READ_INTO(line, name, index) \
  piece::callee(sp::line##_call), piece::op(Is::operand, sp::line##_call), \
  piece::op(Is::operand, sp::line##_call), piece::keywords(sp::line##_call, 1, kEncodingNames), \
  piece::op(Is::keep, sp::line##_call), piece::op(Is::method, sp::line##_dot_read, kNameRead), \
  piece::op(Is::call, sp::line##_call_2), piece::op(Is::close, sp::line##_call_2), \
  piece::op(Is::store, sp::line##_store_##name, index)
// text.method(x), the frame's own call: the text from the site's step, the
// frame's own lookup of the method, x
#define METHOD(id, name, index, at) \
  piece::callee(sp::id), piece::op(Is::method, sp::name, index), \
  piece::op(Is::operand, sp::at), piece::op(Is::call, sp::at, 1)
// check(label, text.count(x) >= n): the count's call, then the comparison
// and check's call where its result is taken
#define COUNTED(id, name, at, compare, check_call) \
  METHOD(id, name, kNameCount, at), piece::result(sp::compare, sp::check_call)
// check(label, R(x) == {...}[, f"got {R(x)!r}"]): R's call; its result taken
// for the comparison (where R's second call is handed on), the second's for
// the detail; check's call there
// the last result given to the carrier off the stack, so that it is gone
// before check's call, as the script's comparison or repr takes it off
#define REPAIRED(id, at, dict, check_call) \
  piece::callee(sp::id), piece::op(Is::operand, sp::at), piece::op(Is::call, sp::at), \
  piece::op(Is::give, sp::check_call), piece::calling(sp::dict, sp::check_call)
#define REPAIRED_AGAIN(id, at, dict, at_2, repr, check_call) \
  piece::callee(sp::id), piece::op(Is::operand, sp::at), piece::op(Is::call, sp::at), \
  piece::result_callee(sp::dict, sp::at_2), piece::op(Is::operand, sp::at_2), \
  piece::op(Is::call, sp::at_2), piece::op(Is::give, sp::check_call), \
  piece::calling(sp::repr, sp::check_call)
// isinstance(fixed, dict) and ...: the frame's call, fixed in the self slot,
// its result taken by the test
#define IS_DICT(id, at, test, label) \
  piece::callee(sp::id), piece::op(Is::operand, sp::at), piece::op(Is::operand, sp::at), \
  piece::op(Is::call, sp::at, 1), piece::taking(piece::branch(sp::test, sp::test, false, label))
#define CALL_OUT(id, at) \
  piece::callee(sp::id), piece::op(Is::operand, sp::at), piece::op(Is::call, sp::at), \
  piece::op(Is::pop_top, sp::at)
// a test of `a and b` (or `a or b`): the test, b's site, and where both meet
#define SHORT_CIRCUIT(test, when, b, join, n) \
  piece::branch(sp::test, sp::test, when, n), S(b), piece::label(n), S(join)
inline constexpr Piece kBodyCode[] = {
  piece::resume(sp::l0_start), piece::nop(sp::l1_start),
  S(l32_import), piece::import_name(sp::l32_import, kNameAst, kNameAst),
  S(l33_import), piece::import_name(sp::l33_import, kNameJson, kNameJson),
  S(l34_import), piece::import_name(sp::l34_import, kNameOs, kNameOs),
  S(l35_import), piece::import_name(sp::l35_import, kNameSys, kNameSys),
  // ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
  piece::callee(sp::l37_os), piece::op(Is::push_null, sp::l37_call_3),
  piece::op(Is::callable, sp::l37_call_2), piece::op(Is::push_null, sp::l37_call_2),
  piece::op(Is::callable, sp::l37_call), piece::op(Is::operand, sp::l37_call),
  piece::op(Is::call, sp::l37_call), piece::op(Is::call, sp::l37_call_2, 1),
  piece::op(Is::call, sp::l37_call_3, 1), piece::op(Is::store, sp::l37_store_ROOT, kNameRoot),
  CALL_OUT(l38_os, l38_call),
  // sys.path.insert(0, ROOT): sys.path, the frame's own lookup of insert
  // (its method and self, or the attribute), 0, then ROOT at a site of its
  // own, as the script looks it up after insert
  piece::callee(sp::l39_sys), piece::op(Is::method, sp::l39_dot_insert, kNameInsert),
  piece::op(Is::operand, sp::l39_call), piece::callee(sp::l39_ROOT),
  piece::op(Is::call, sp::l39_call, 2), piece::op(Is::pop_top, sp::l39_call),
  S(l41_store_PASS), S(l44_def),
  PRINT(l54_call, 1), PRINT(l55_call, 1), PRINT(l56_call, 1), S(l57_import),
  piece::import_from(sp::l57_import, kNameMainAgentModule, kFromMainAgent, kNameMainAgent,
                     kNameMainAgent),
  S(l59_MainAgent), S(l62_store_err_ph),
  CALL_INTO(l66_call, l66_call, l66_store_r, kNameResult), S(l67_check), S(l68_compare), AFTER(l67_call, l68_string),
  CALL_INTO(l70_call, l70_call, l70_store_r, kNameResult), S(l71_check), S(l72_compare), AFTER(l71_call, l72_string),
  CALL_INTO(l74_call, l74_call, l74_store_r, kNameResult), CALLS(l75_check, l75_call), CALL_INTO(l77_call, l77_call, l77_store_r, kNameResult), CALLS(l78_check, l78_call), CALL_INTO(l81_call, l81_call, l81_store_r, kNameResult),
  S(l82_check), SHORT_CIRCUIT(l82_if, false, l82_is_2, l82_call, 1),
  CALL_INTO(l83_call, l83_call, l83_store_r, kNameResult), CALLS(l84_check, l84_call), CALL_INTO(l86_call, l86_call, l86_store_r, kNameResult), CALLS(l87_check, l87_call),
  CALL_INTO(l89_call, l89_call, l89_store_r, kNameResult), S(l90_check), S(l91_compare), AFTER(l90_call, l91_string),
  CALL_INTO(l92_call, l92_call, l92_store_r, kNameResult), CALLS(l93_check, l93_call), CALL_INTO(l95_call, l95_call, l95_store_r, kNameResult), CALLS(l96_check, l96_call), CALL_INTO(l98_call, l98_call, l98_store_r, kNameResult), CALLS(l99_check, l99_call),
  PRINT(l101_call, 0), PRINT(l102_call, 1), PRINT(l103_call, 1), PRINT(l104_call, 1),
  S(l105_import),
  piece::import_from(sp::l105_import, kNameBase, kFromRepair, kNameRepair, kNameR),
  REPAIRED(l107_check, l107_call, l107_dict, l107_call_2),
  S(l109_store_trunc), CALL_INTO(l110_call, l110_call, l110_store_fixed, kNameFixed),
  IS_DICT(l111_check, l111_call, l111_if, 2), S(l111_in), piece::label(2), S(l111_call_2),
  IS_DICT(l112_check, l112_call, l112_if, 3),
  // str(fixed.get("command", "")).startswith("date"), its result taken where
  // the detail's fixed is looked up
  piece::callee(sp::l112_call_4), piece::op(Is::push_null, sp::l112_call_3),
  piece::op(Is::callable, sp::l112_call_2), piece::op(Is::method, sp::l112_dot_get, kNameGet),
  piece::op(Is::operand, sp::l112_call_2), piece::op(Is::operand, sp::l112_call_2),
  piece::op(Is::call, sp::l112_call_2, 2), piece::op(Is::call, sp::l112_call_3, 1),
  piece::op(Is::method, sp::l112_dot_startswith, kNameStartswith),
  piece::op(Is::operand, sp::l112_call_4), piece::op(Is::call, sp::l112_call_4, 1),
  piece::result(sp::l112_fixed_3, sp::l112_fixed_3), piece::label(3), S(l112_call_5),
  CALL_INTO(l114_call, l114_call, l114_store_v, kNameV),
  S(l115_check), piece::branch(sp::l115_if, sp::l115_if, true, 4), S(l115_dict), piece::label(4),
  // (v or {}).get("script", "").startswith("return"), its result taken where
  // the detail's v is looked up
  piece::callee(sp::l115_call_3), piece::op(Is::method, sp::l115_dot_get, kNameGet),
  piece::op(Is::operand, sp::l115_call), piece::op(Is::operand, sp::l115_call),
  piece::op(Is::call, sp::l115_call, 2),
  piece::op(Is::method, sp::l115_dot_startswith, kNameStartswith),
  piece::op(Is::operand, sp::l115_call_2), piece::op(Is::call, sp::l115_call_2, 1),
  piece::result(sp::l115_v_2, sp::l115_call_3),
  REPAIRED(l117_check, l117_call, l117_dict, l117_call_2),
  REPAIRED_AGAIN(l119_check, l119_call, l119_dict, l119_call_2, l119_repr, l119_call_3),
  CALL_INTO(l121_call, l121_call, l121_store_v, kNameV), CALLS(l122_check, l122_call), 
  REPAIRED_AGAIN(l124_check, l124_call, l124_dict, l124_call_2, l124_repr, l124_call_3),
  // R("") is None and R(None) is None: each result taken where its test stands
  piece::callee(sp::l126_check), piece::op(Is::operand, sp::l126_call),
  piece::op(Is::call, sp::l126_call), piece::taking(piece::branch(sp::l126_is, sp::l126_if, false, 5)),
  piece::callee(sp::l126_call_2), piece::op(Is::operand, sp::l126_call_2),
  piece::op(Is::call, sp::l126_call_2), piece::result(sp::l126_is_2, sp::l126_is_2),
  piece::label(5), S(l126_call_3),
  CALL_INTO(l128_call, l128_call, l128_store_v, kNameV), CALLS(l129_check, l129_call), CALL_INTO(l131_call, l131_call, l131_store_v, kNameV), CALLS(l132_check, l132_call),
  PRINT(l140_call, 0), PRINT(l141_call, 1), PRINT(l142_call, 1), PRINT(l143_call, 1),
  READ_INTO(l144, src, kNameSrc), COUNTED(l145_check, l145_dot_count, l145_call, l145_compare, l145_call_2),
  S(l146_check),
  // src.find(a) < src.find(b): the first result taken where the second
  // call's text is handed on, the second's for the comparison
  METHOD(l147_call, l147_dot_find, kNameFind, l147_call),
  piece::result_callee(sp::l147_call_2, sp::l147_call_2),
  piece::op(Is::method, sp::l147_dot_find_2, kNameFind), piece::op(Is::operand, sp::l147_call_2),
  piece::op(Is::call, sp::l147_call_2, 1), piece::result(sp::l147_compare, sp::l147_compare),
  AFTER(l146_call, l147_compare),
  CALLS(l148_check, l148_in), SHORT_CIRCUIT(l148_if, false, l148_in_2, l148_call, 6),
  S(l149_check), METHOD(l150_call, l150_dot_count, kNameCount, l150_call),
  piece::result(sp::l150_compare, sp::l150_compare), AFTER(l149_call, l150_compare), READ_INTO(l152, src_llm, kNameSrcLlm),
  S(l153_check), S(l154_in), piece::branch(sp::l154_if, sp::l154_if, false, 7), S(l154_in_2), piece::label(7),
  AFTER(l153_call, l154_in_2),
  READ_INTO(l156, src_base, kNameSrcBase),
  S(l157_check), S(l158_in), piece::branch(sp::l158_if, sp::l158_if, false, 8), S(l158_in_2), piece::label(8),
  AFTER(l157_call, l158_in_2),
  COUNTED(l159_check, l159_dot_count, l159_call, l159_compare, l159_call_2), READ_INTO(l161, src_td, kNameSrcTd), COUNTED(l162_check, l162_dot_count, l162_call, l162_compare, l162_call_2),
  PRINT(l164_call, 0), PRINT(l165_call, 1), PRINT(l166_call, 1), PRINT(l167_call, 1),
  S(l168_import),
  piece::import_name(sp::l168_import, kNamePyCompile, kNamePyCompile),
  // for f in (...): the next file, or out of the loop (10)
  piece::label(9), piece::branch(sp::l169_next, sp::l169_next, false, 10), S(l169_store_f),
  // try: (11 to 12, to the handler at 13)
  piece::nop(sp::l170_nop),
  piece::label(11),
  // py_compile.compile(str(os.path.join(ROOT, f)), doraise=True)
  piece::callee(sp::l172_call_3), piece::op(Is::push_null, sp::l172_call_3),
  piece::op(Is::callable, sp::l172_call_2), piece::op(Is::push_null, sp::l172_call_2),
  piece::op(Is::callable, sp::l172_call), piece::op(Is::operand, sp::l172_call),
  piece::op(Is::operand, sp::l172_call), piece::op(Is::call, sp::l172_call, 1),
  piece::op(Is::call, sp::l172_call_2, 1), piece::op(Is::operand, sp::l172_call_3),
  piece::keywords(sp::l172_call_3, 2, kDoraiseNames), piece::op(Is::pop_top, sp::l172_call_3), CALLS(l173_check, l173_call), piece::label(12),
  piece::back(sp::l173_back, 9),
  // except Exception as e: (14 to 15 and 17 to 18 to the cleanup at 19)
  piece::label(13), piece::op(Is::push_exc), piece::label(14),
  piece::handler(sp::l174_match, sp::l174_if, 16),
  S(l174_store_e), piece::op(Is::pop_top, sp::l174_store_e), piece::label(15),
  // str(e) the frame's, its result taken for check's call
  piece::callee(sp::l175_check), piece::op(Is::operand, sp::l175_call),
  piece::op(Is::call, sp::l175_call), piece::result(sp::l175_call_2, sp::l175_call_2),
  piece::label(18),
  piece::op(Is::pop_except, sp::l175_call_2), piece::back(sp::l175_back, 9),
  piece::label(16), piece::op(Is::reraise, sp::l174_reraise),
  // the block left by an exception: e = None; del e, then raised again
  piece::label(17), piece::op(Is::load_none), piece::op(Is::store, kNowhere, kNameE),
  piece::op(Is::unbind, kNowhere, kNameE), piece::op(Is::reraise, kNowhere, 1),
  piece::label(19), piece::op(Is::copy, kNowhere, 3), piece::op(Is::pop_except),
  piece::op(Is::reraise, kNowhere, 1),
  piece::label(10),
  // pkg = json.load(open("package.json")): open's result straight into load
  piece::callee(sp::l177_call_2), piece::op(Is::push_null, sp::l177_call_2),
  piece::op(Is::callable, sp::l177_call), piece::op(Is::operand, sp::l177_call),
  piece::op(Is::call, sp::l177_call), piece::op(Is::keep, sp::l177_call),
  piece::op(Is::call, sp::l177_call_2, 1), piece::op(Is::close, sp::l177_call_2),
  piece::op(Is::store, sp::l177_store_pkg, kNamePkg),
  // [int(x) for x in ...split(".") if x.isdigit()]: the next part or out
  // (24), its test, the jump back; the append (23)
  piece::callee(sp::l179_call), piece::op(Is::method, sp::l179_dot_split, kNameSplit),
  piece::op(Is::operand, sp::l179_call), piece::op(Is::call, sp::l179_call, 1),
  piece::result(sp::l179_iter, sp::l179_iter),
  piece::label(20), piece::branch(sp::l179_next, sp::l179_next, false, 24),
  piece::callee(sp::l179_dot_isdigit), piece::op(Is::method, sp::l179_dot_isdigit, kNameIsdigit),
  piece::op(Is::call, sp::l179_call_2),
  piece::taking(piece::branch(sp::l179_bool, sp::l179_if, true, 23)),
  piece::back(sp::l179_back, 20), piece::label(23), piece::callee(sp::l179_call_3),
  piece::op(Is::operand, sp::l179_call_3), piece::op(Is::call, sp::l179_call_3),
  piece::result(sp::l179_append, sp::l179_append), piece::back(sp::l179_back_2, 20),
  piece::label(21),
  // its handler: the stack's cleanup at no line, the re-raise at the
  // comprehension's span, as the script's
  piece::label(22), piece::nop(kNowhere), piece::op(Is::reraise, sp::l179_list),
  piece::label(24), S(l179_store__vparts),
  CALLS(l180_check, l180_call),
  PRINT(l182_call, 0), PRINT(l183_call, 1), PRINT(l184_call, 1), PRINT(l185_call, 1),
  // sys.exit(1 if FAIL else 0)
  piece::branch(sp::l186_bool, sp::l186_if, false, 25),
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
  piece::reading(piece::branch(sp::l46_bool, sp::l46_if, false, 1), kReadsCond),
  S(l47_iadd), piece::reading(piece::callee(sp::l48_call), kReadsName), PRINT_ARGS_1(l48_call), piece::ret(sp::l48_return),
  piece::label(1), S(l50_iadd), piece::reading(piece::callee(sp::l51_call), kReadsName | kReadsDetail),
  PRINT_ARGS_1(l51_call),
  piece::ret(sp::l51_return),
};
#undef SHORT_CIRCUIT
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
#undef AFTER
#undef CALLS
#undef S
// clang-format on

constexpr bool is_site(Is is) {
  return is == Is::site || is == Is::branch || is == Is::handler || is == Is::callee;
}

// Each site's index in its code, by its span (-1: no site there): where a
// statement waits.
struct SiteIndex {
  short of[kSpanCount];
};
template <int B, int C>
constexpr SiteIndex site_index(const Piece (&body)[B], const Piece (&check)[C]) {
  SiteIndex index{};
  for (short& i : index.of) i = -1;
  short n = 0;
  for (const Piece& p : body) {
    if (is_site(p.is)) index.of[p.at] = n++;
  }
  n = 0;
  for (const Piece& p : check) {
    if (is_site(p.is)) index.of[p.at] = n++;
  }
  return index;
}
inline constexpr SiteIndex kSiteOf = site_index(kBodyCode, kCheckCode);

// the site of that span of the frame running the task: it goes on when the
// frame steps it
inline SiteWait Run::at(Where site) noexcept {
  Carrier* c = carrier_;
  if (c == nullptr || failed_) return {nullptr, 0};
  const int index = kSiteOf.of[site];
  if (index < 0 || index >= c->code->site_count) return {nullptr, 0};  // go on where the frame is
  return {c, index};
}

// the handler site of that span: waited for also once the run has failed
inline SiteWait Run::handler(Where site) noexcept {
  Carrier* c = carrier_;
  if (c == nullptr) return {nullptr, 0};
  return {c, kSiteOf.of[site]};
}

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
};

// Made once, by the first run of the process, and shared by every later
// run; a failed attempt leaves nothing behind and is tried again.
extern constinit Constants k;
bool constants_ready() noexcept;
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
