"""The suite written as a plain Python script: the comparison point of the
benchmark. Same host calls, same report."""
import ast
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.chdir(ROOT)
sys.path.insert(0, ROOT)

PASS = FAIL = 0


def check(name, cond, detail=""):
    global PASS, FAIL
    if cond:
        PASS += 1
        print(f"  ✓ {name}")
    else:
        FAIL += 1
        print(f"  ✗ {name} {detail}")


RULE = "=" * 72
PERSISTENT = (False, True, False)
RATE_LIMITED = (True, False, True)
TRANSIENT = (False, False, True)

print(RULE)
print('A. 事故原串行为级回放（main_agent._classify_llm_error）')
print(RULE)
from agents.main_agent import MainAgent

C = MainAgent._classify_llm_error
err_ph = 'error code: 503 - {\'error\': {\'message\': \'upstream services unavailable: upstream 429: {"error":{"message":"inference exceeds tpm/rpm limit","type":"rate limit error","code":"insufficient quota"}}\', \'type\': \'no available channel\'}, \'status\': false}'
r = C(err_ph)
check('A1 ★503无渠道(内嵌upstream 429) → 持久+零重试（事故原串）', r == PERSISTENT, f"got {r}")
r = C('error code: 502 - {\'error\': \'tunnel offline\', \'message\': "subdomain \'ph-probe.tunnel.vendrik-gw.net\' tunnel is offline"}')
check('A2 tunnel offline → 持久（流式路径补齐 core/llm.py 语义）', r == PERSISTENT, f"got {r}")
r = C('error code: 503 - {\'error\': {\'message\': \'upstream services unavailable: no channel available for model "mymodel": <nil>\', \'type\': \'no available channel\', \'status\': false}')
check('A3 09-11 变体信封 → 持久', r == PERSISTENT, f"got {r}")
r = C("'type': 'no available channel'")
check('A4 仅 type 字段（无前缀变体）→ 持久', r == PERSISTENT, f"got {r}")
r = C("error code: 429 - {'error': {'message': 'request limited rpm reached, current: 11, limit: 10.'}}")
check('A5 真 429 仍瞬态可重试', r[0] is True and r[2] is True, f"got {r}")
r = C("error code: 429 - {'error': {'code': 'insufficient_quota', 'message': 'you exceeded your current quota.'}}")
check('A6 429 信封 quota 文案 → 瞬态（v1.52.123 语义保持）', r == RATE_LIMITED, f"got {r}")
r = C("error code: 429 - {'error': {'message': 'insufficient balance', 'request_id': 'ba3b3722'}}")
check('A7 insufficient balance(429包装) → 持久（v1.53.8 语义保持）', r == PERSISTENT, f"got {r}")
r = C('error code: 503 - request_id=14293 channel=4290 bytes=1429')
check('A8 数字串 1429/4290/14293 不再误判 429 → 按瞬态 503 短退避', r == TRANSIENT, f"got {r}")
r = C('http 429 [429] (429) code:429 status 429')
check('A9 词边界 429 正常命中（[429]/(429)/code:429 等）', r[0] is True, f"got {r}")
r = C("error code: 402 - {'error': {'code': 'insufficient_balance'}}")
check('A10 402 计费 → 持久', r == PERSISTENT, f"got {r}")
r = C("error code: 502 - {'error': 'tunnel error', 'message': 'failed to forward request'}")
check('A11 tunnel error(转发失败,非offline) → 瞬态', r == TRANSIENT, f"got {r}")

print()
print(RULE)
print('B. 流式参数 JSON 修复（agents/base.py::_repair_json_args）')
print(RULE)
from agents.base import _repair_json_args as R

check('B1 完好 JSON 不变', R('{"command": "ls -la"}') == {"command": "ls -la"})
trunc = '{"command": "date \\"+%F %T %Z\\" && echo \\"=== curl 只读探测 PH 产品页（多个候选 slug）===\\" && for slug in zarnoket zarnoket-cc zarnoket-2; do code=$(curl -s -o /dev/null -w \\"%{http_code}\\" -A \\"Moz'
fixed = R(trunc)
check('B2 ★事故截断串可修复', isinstance(fixed, dict) and "command" in fixed, f"got {fixed!r}"[:120])
check('B3 修复结果保留命令前缀', isinstance(fixed, dict) and str(fixed.get("command", "")).startswith("date"),
      f"got {fixed!r}"[:120])
v = R('{"script": "return (async () => {\\n  const sleep = 1;')
check('B4 字符串值中间截断 → 闭合成功', (v or {}).get("script", "").startswith("return"), f"got {v!r}"[:100])
check('B5 尾逗号修复', R('{"a": 1, "b": 2,}') == {"a": 1, "b": 2})
check('B6 悬空键截断 → 丢弃残键', R('{"a": 1, "b":') == {"a": 1}, f"got {R('{"a": 1, "b":')!r}")
v = R('{"a": {"b": [1, 2, "x')
check('B7 嵌套结构截断闭合', v == {"a": {"b": [1, 2, "x"]}}, f"got {v!r}")
check('B8 裸引号损坏 → 最长有效前缀恢复', R('{"a": "x"y"z"}') == {"a": "x"}, f"got {R('{"a": "x"y"z"}')!r}")
check('B9 空入参安全', R("") is None and R(None) is None)
v = R('{"cmd": "abc\\')
check('B10a 悬空单反斜杠截断 → 摘除后闭合', v == {"cmd": "abc"}, f"got {v!r}")
v = R('{"cmd": "abc\\\\')
check('B10b 双反斜杠(合法转义)截断 → 值保留反斜杠', v == {"cmd": "abc\\"}, f"got {v!r}")

print()
print(RULE)
print('C. v0.49 救援候选源码结构（backup_model_ids 纳入）')
print(RULE)
with open("agents/main_agent.py", encoding="utf-8") as fh:
    src = fh.read()
check('C1 backup-rescue 标记存在', src.count("v1.53.17-backup-rescue") >= 2)
check('C2 备用模型优先入队（先 backup 后 global fallback）', src.find("v1.53.17-backup-rescue") < src.find("[v1.52.124] 显式标记才计入候选"))
check('C3 候选按 model 名去重', "_dedup_candidates" in src and "_seen_models" in src)
check('C4 gateway-persistent 标记存在（main_agent）', src.count("v1.53.17-gateway-persistent") >= 2)
with open("core/llm.py", encoding="utf-8") as fh:
    src_llm = fh.read()
check('C5 core/llm.py is_gateway_down 补 no available channel', "no available channel" in src_llm and "no channel available" in src_llm)
with open("agents/base.py", encoding="utf-8") as fh:
    src_base = fh.read()
check('C6 base.py _repair_json_args 存在且被调用', "def _repair_json_args" in src_base and "args = _repair_json_args(_raw_args)" in src_base)
check('C7 args-repair 标记存在', src_base.count("v1.53.17-args-repair") >= 2)
with open("core/tool_dispatcher.py", encoding="utf-8") as fh:
    src_td = fh.read()
check('C8 tool_dispatcher 死候选列表补变体', src_td.count('"no available channel"') >= 1)

print()
print(RULE)
print('D. 编译 + 版本')
print(RULE)
import py_compile

for f in ("agents/main_agent.py", "agents/base.py", "core/llm.py", "core/tool_dispatcher.py",
          "web/api_server.py"):
    try:
        py_compile.compile(str(os.path.join(ROOT, f)), doraise=True)
        check(f"compile {f}", True)
    except Exception as e:
        check(f"compile {f}", False, str(e))
with open("package.json") as fh:
    pkg = json.load(fh)
_vparts = [int(x) for x in pkg["version"].split(".") if x.isdigit()]
check("D2 package.json >= 1.53.17", _vparts >= [1, 53, 17], f"got {pkg['version']}")

print()
print(RULE)
print(f"结果: {PASS} 通过 / {FAIL} 失败")
print(RULE)
sys.exit(1 if FAIL else 0)
