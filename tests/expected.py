"""The suite's texts as a host sees them in the report, written out once."""

RULE = "=" * 72
TITLE_A = 'A. 事故原串行为级回放（main_agent._classify_llm_error）'
TITLE_B = 'B. 流式参数 JSON 修复（agents/base.py::_repair_json_args）'
TITLE_C = 'C. v0.49 救援候选源码结构（backup_model_ids 纳入）'
TITLE_D = 'D. 编译 + 版本'

LABELS = {
    'A1': 'A1 ★503无渠道(内嵌upstream 429) → 持久+零重试（事故原串）',
    'A2': 'A2 tunnel offline → 持久（流式路径补齐 core/llm.py 语义）',
    'A3': 'A3 09-11 变体信封 → 持久',
    'A4': 'A4 仅 type 字段（无前缀变体）→ 持久',
    'A5': 'A5 真 429 仍瞬态可重试',
    'A6': 'A6 429 信封 quota 文案 → 瞬态（v1.52.123 语义保持）',
    'A7': 'A7 insufficient balance(429包装) → 持久（v1.53.8 语义保持）',
    'A8': 'A8 数字串 1429/4290/14293 不再误判 429 → 按瞬态 503 短退避',
    'A9': 'A9 词边界 429 正常命中（[429]/(429)/code:429 等）',
    'A10': 'A10 402 计费 → 持久',
    'A11': 'A11 tunnel error(转发失败,非offline) → 瞬态',
    'B1': 'B1 完好 JSON 不变',
    'B2': 'B2 ★事故截断串可修复',
    'B3': 'B3 修复结果保留命令前缀',
    'B4': 'B4 字符串值中间截断 → 闭合成功',
    'B5': 'B5 尾逗号修复',
    'B6': 'B6 悬空键截断 → 丢弃残键',
    'B7': 'B7 嵌套结构截断闭合',
    'B8': 'B8 裸引号损坏 → 最长有效前缀恢复',
    'B9': 'B9 空入参安全',
    'B10a': 'B10a 悬空单反斜杠截断 → 摘除后闭合',
    'B10b': 'B10b 双反斜杠(合法转义)截断 → 值保留反斜杠',
    'C1': 'C1 backup-rescue 标记存在',
    'C2': 'C2 备用模型优先入队（先 backup 后 global fallback）',
    'C3': 'C3 候选按 model 名去重',
    'C4': 'C4 gateway-persistent 标记存在（main_agent）',
    'C5': 'C5 core/llm.py is_gateway_down 补 no available channel',
    'C6': 'C6 base.py _repair_json_args 存在且被调用',
    'C7': 'C7 args-repair 标记存在',
    'C8': 'C8 tool_dispatcher 死候选列表补变体',
    "D2": "D2 package.json >= 1.53.17",
}

# What the host receives.
A_INPUTS = [
    'error code: 503 - {\'error\': {\'message\': \'upstream services unavailable: upstream 429: {"error":{"message":"inference exceeds tpm/rpm limit","type":"rate limit error","code":"insufficient quota"}}\', \'type\': \'no available channel\'}, \'status\': false}',
    'error code: 502 - {\'error\': \'tunnel offline\', \'message\': "subdomain \'ph-probe.tunnel.vendrik-gw.net\' tunnel is offline"}',
    'error code: 503 - {\'error\': {\'message\': \'upstream services unavailable: no channel available for model "mymodel": <nil>\', \'type\': \'no available channel\', \'status\': false}',
    "'type': 'no available channel'",
    "error code: 429 - {'error': {'message': 'request limited rpm reached, current: 11, limit: 10.'}}",
    "error code: 429 - {'error': {'code': 'insufficient_quota', 'message': 'you exceeded your current quota.'}}",
    "error code: 429 - {'error': {'message': 'insufficient balance', 'request_id': 'ba3b3722'}}",
    'error code: 503 - request_id=14293 channel=4290 bytes=1429',
    'http 429 [429] (429) code:429 status 429',
    "error code: 402 - {'error': {'code': 'insufficient_balance'}}",
    "error code: 502 - {'error': 'tunnel error', 'message': 'failed to forward request'}",
]
B_INPUTS = {
    'B1': '{"command": "ls -la"}',
    'B2': '{"command": "date \\"+%F %T %Z\\" && echo \\"=== curl 只读探测 PH 产品页（多个候选 slug）===\\" && for slug in zarnoket zarnoket-cc zarnoket-2; do code=$(curl -s -o /dev/null -w \\"%{http_code}\\" -A \\"Moz',
    'B4': '{"script": "return (async () => {\\n  const sleep = 1;',
    'B5': '{"a": 1, "b": 2,}',
    'B6': '{"a": 1, "b":',
    'B7': '{"a": {"b": [1, 2, "x',
    'B8': '{"a": "x"y"z"}',
    'B10a': '{"cmd": "abc\\',
    'B10b': '{"cmd": "abc\\\\',
}
SUMMARY = ['结果: ', ' 通过 / ', ' 失败']

# The texts section C looks for, by the first case that looks and the file it reads.
PROBES = [
    ("C1", "agents/main_agent.py", "v1.53.17-backup-rescue"),
    ("C2", "agents/main_agent.py", "[v1.52.124] 显式标记才计入候选"),
    ("C3", "agents/main_agent.py", "_dedup_candidates"),
    ("C3", "agents/main_agent.py", "_seen_models"),
    ("C4", "agents/main_agent.py", "v1.53.17-gateway-persistent"),
    ("C5", "core/llm.py", "no available channel"),
    ("C5", "core/llm.py", "no channel available"),
    ("C6", "agents/base.py", "def _repair_json_args"),
    ("C6", "agents/base.py", "args = _repair_json_args(_raw_args)"),
    ("C7", "agents/base.py", "v1.53.17-args-repair"),
    ("C8", "core/tool_dispatcher.py", '"no available channel"'),
]
