"""The sample host's own behaviour: the classifier's rules and the repair function."""

import sys
import unittest

from support import SAMPLE_HOST

sys.path.insert(0, str(SAMPLE_HOST))
from agents.base import BaseAgent, _repair_json_args  # noqa: E402
from agents.main_agent import MainAgent  # noqa: E402

PERSISTENT, RATE_LIMITED, TRANSIENT = (False, True, False), (True, False, True), (False, False, True)


class ClassifierRules(unittest.TestCase):
    CASES = [
        # gateway and channel death wins over any 429 in the text
        ("error code: 503 - {'type': 'no available channel', 'msg': 'upstream 429'}", PERSISTENT),
        ("error code: 429 - tunnel offline", PERSISTENT),
        ("No Channel Available for model x", PERSISTENT),
        ("error code: 503 - upstream services unavailable", PERSISTENT),
        # billing
        ("error code: 429 - insufficient balance", PERSISTENT),
        ("error code: 402 - payment required", PERSISTENT),
        ("http 402", PERSISTENT),
        ("request_id=14021 status 503", TRANSIENT),
        # 429 only as a word of its own
        ("429 Too Many Requests", RATE_LIMITED),
        ("rate limited (429)", RATE_LIMITED),
        ("code:429", RATE_LIMITED),
        ("request 14290 failed", TRANSIENT),
        ("trace a429b", TRANSIENT),
        ("error code: 500 - internal", TRANSIENT),
        ("", TRANSIENT),
    ]

    def test_verdicts(self):
        for text, verdict in self.CASES:
            with self.subTest(text=text):
                result = MainAgent._classify_llm_error(text)
                self.assertIs(type(result), tuple)
                self.assertEqual(result, verdict)
                self.assertTrue(all(x is True or x is False for x in result))

    def test_retry_plan_follows_the_verdict(self):
        agent = MainAgent("cmo", ["m1"])
        self.assertEqual(agent.retry_plan("tunnel offline"), ("next_model", ()))
        self.assertEqual(agent.retry_plan("error code: 429"), ("retry", (30, 60, 120)))
        self.assertEqual(agent.retry_plan("error code: 503"), ("retry", (2, 4, 8)))

    def test_rescue_queues_backups_first_and_dedups_by_model(self):
        agent = MainAgent("cmo", ["m1"], backup_model_ids=["b1", "m1", "g1"],
                          fallback_enabled=True, global_fallbacks=["g1", "g2", "b1"])
        pool = [{"model": "p1", "explicit": True}, {"model": "p2"}, {"model": "g2", "explicit": True}]
        got = [(c["model"], c.get("source")) for c in agent._rescue_candidates("m1", pool)]
        self.assertEqual(got, [("b1", "backup"), ("g1", "backup"), ("g2", "global"), ("p1", None)])
        agent.fallback_enabled = False
        self.assertEqual([c["model"] for c in agent._rescue_candidates("m1", [])], ["b1", "g1"])


class RepairFunction(unittest.TestCase):
    CASES = [
        # valid JSON stays as it is
        ('{"a": {"b": [1, 2.5, -3e2, true, false, null]}}',
         {"a": {"b": [1, 2.5, -300.0, True, False, None]}}),
        ('  {"a": "é\\u00e9"}  ', {"a": "éé"}),
        # cut off inside strings
        ('{"a": "hello', {"a": "hello"}),
        ('{"a": ["x", "y', {"a": ["x", "y"]}),
        ('{"a": "tab\\t', {"a": "tab\t"}),
        ('{"a": "uni \\u00', {"a": "uni "}),
        ('{"a": "q\\"', {"a": 'q"'}),
        ('{"a": "中文', {"a": "中文"}),
        # dangling keys, colons, commas
        ('{"a": 1, "b', {"a": 1}),
        ('{"a": 1, ', {"a": 1}),
        ('{"a": {"b": 1, "c":', {"a": {"b": 1}}),
        ('{"a": [1, 2,', {"a": [1, 2]}),
        ('{"a": [1, 2,]}', {"a": [1, 2]}),
        ('{"a": [1, {"b": 2,},], "c": 3,}', {"a": [1, {"b": 2}], "c": 3}),
        # numbers and literals cut off
        ('{"a": 12', {"a": 12}),
        ('{"x": 1, "n": 1.', {"x": 1}),
        ('{"x": 1, "n": -', {"x": 1}),
        ('{"x": 1, "t": tru', {"x": 1}),
        ('{"x": [1, [2', {"x": [1, [2]]}),
        # garbage after a valid prefix
        ('{"a": "x"y"z"}', {"a": "x"}),
        ('{"a": 1} trailing', {"a": 1}),
        ('{"a": 1 "b": 2}', {"a": 1}),
        ('{', {}),
    ]
    NOT_REPAIRABLE = [None, "", "   ", 5, b'{"a": 1}', "[1, 2", "[1, 2]", '"text"', "42", "null",
                      "not json", '{"a": "\\x"}', '}']

    def test_repairs(self):
        for raw, expected in self.CASES:
            with self.subTest(raw=raw):
                self.assertEqual(_repair_json_args(raw), expected)

    def test_gives_none_for_what_is_not_an_object(self):
        for raw in self.NOT_REPAIRABLE:
            with self.subTest(raw=raw):
                self.assertIsNone(_repair_json_args(raw))

    def test_tool_call_falls_back_to_the_raw_input(self):
        agent = BaseAgent("cmo")
        call = {"function": {"name": "shell", "arguments": '{"command": "ls'}}
        self.assertEqual(agent.parse_tool_call(call), ("shell", {"command": "ls"}))
        call = {"function": {"name": "shell", "arguments": "oops"}}
        self.assertEqual(agent.parse_tool_call(call), ("shell", {"raw_input": "oops"}))
        self.assertEqual(agent.raw_input_fallbacks, 1)


if __name__ == "__main__":
    unittest.main()
