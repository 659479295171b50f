"""The floor of the benchmark: the host work of one run of the suite (the
same imports, host calls, reads, compilations and manifest parse) and
nothing else: no checks, no report."""
import ast  # noqa: F401  (the suite imports it too)
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.chdir(ROOT)
sys.path.insert(0, ROOT)

from agents.main_agent import MainAgent  # noqa: E402

C = MainAgent._classify_llm_error
for text in ['error code: 503 - {\'error\': {\'message\': \'upstream services unavailable: upstream 429: {"error":{"message":"inference exceeds tpm/rpm limit","type":"rate limit error","code":"insufficient quota"}}\', \'type\': \'no available channel\'}, \'status\': false}', 'error code: 502 - {\'error\': \'tunnel offline\', \'message\': "subdomain \'ph-probe.tunnel.vendrik-gw.net\' tunnel is offline"}', 'error code: 503 - {\'error\': {\'message\': \'upstream services unavailable: no channel available for model "mymodel": <nil>\', \'type\': \'no available channel\', \'status\': false}', "'type': 'no available channel'", "error code: 429 - {'error': {'message': 'request limited rpm reached, current: 11, limit: 10.'}}", "error code: 429 - {'error': {'code': 'insufficient_quota', 'message': 'you exceeded your current quota.'}}", "error code: 429 - {'error': {'message': 'insufficient balance', 'request_id': 'ba3b3722'}}", 'error code: 503 - request_id=14293 channel=4290 bytes=1429', 'http 429 [429] (429) code:429 status 429', "error code: 402 - {'error': {'code': 'insufficient_balance'}}", "error code: 502 - {'error': 'tunnel error', 'message': 'failed to forward request'}"]:
    C(text)

from agents.base import _repair_json_args as R  # noqa: E402

for raw in ['{"command": "ls -la"}', '{"command": "date \\"+%F %T %Z\\" && echo \\"=== curl 只读探测 PH 产品页（多个候选 slug）===\\" && for slug in zarnoket zarnoket-cc zarnoket-2; do code=$(curl -s -o /dev/null -w \\"%{http_code}\\" -A \\"Moz', '{"script": "return (async () => {\\n  const sleep = 1;', '{"a": 1, "b": 2,}', '{"a": 1, "b":', '{"a": 1, "b":', '{"a": {"b": [1, 2, "x', '{"a": "x"y"z"}', '{"a": "x"y"z"}', '', None, '{"cmd": "abc\\', '{"cmd": "abc\\\\']:
    R(raw)

for path in ("agents/main_agent.py", "core/llm.py", "agents/base.py", "core/tool_dispatcher.py"):
    with open(path, encoding="utf-8") as fh:
        fh.read()

import py_compile  # noqa: E402

for f in ("agents/main_agent.py", "agents/base.py", "core/llm.py", "core/tool_dispatcher.py",
          "web/api_server.py"):
    py_compile.compile(str(os.path.join(ROOT, f)), doraise=True)
with open("package.json") as fh:
    json.load(fh)
sys.exit(0)
