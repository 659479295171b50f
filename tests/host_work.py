"""The host work one run of the suite does, without the suite: the same
imports, host calls, reads, compilations and manifest parse."""

import json
import os
import py_compile
import sys

from expected import A_INPUTS, B_INPUTS

COMPILED = ("agents/main_agent.py", "agents/base.py", "core/llm.py", "core/tool_dispatcher.py",
            "web/api_server.py")


def host_work(root):
    os.chdir(root)
    sys.path.insert(0, root)
    from agents.main_agent import MainAgent
    from agents.base import _repair_json_args as R
    for text in A_INPUTS:
        MainAgent._classify_llm_error(text)
    for case in ("B1", "B2", "B4", "B5", "B6", "B6", "B7", "B8", "B8"):
        R(B_INPUTS[case])
    R("")
    R(None)
    R(B_INPUTS["B10a"])
    R(B_INPUTS["B10b"])
    for rel in ("agents/main_agent.py", "core/llm.py", "agents/base.py", "core/tool_dispatcher.py"):
        with open(rel, encoding="utf-8") as f:
            f.read()
    for rel in COMPILED:
        py_compile.compile(str(os.path.join(root, rel)), doraise=True)
    with open("package.json") as f:
        json.load(f)
