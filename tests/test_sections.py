"""The four sections against variations of the sample host."""

import json
import py_compile
import unittest

from expected import A_INPUTS, B_INPUTS, LABELS
from support import (A_CASES, B_CASES, CHECK_RAISES_ON_FAILURE, C_CASES, HostCase, SUITE,
                     banner, failed, full_report, passed, section, wrap_classifier, wrap_repair)


def replace_last(text, old, new):
    head, sep, tail = text.rpartition(old)
    assert sep, old
    return head + new + tail


class Classifier(HostCase):
    """Section A with the host classifier wrapped by `body` (text -> result)."""

    def wrap(self, body):
        wrap_classifier(self.host, body)

    def test_result_shapes(self):
        lists = {c: failed(LABELS[c], f"got {list(v)!r}") for c, v in zip(A_CASES, [
            (False, True, False)] * 4 + [None, (True, False, True), (False, True, False),
                                         (False, False, True), None, (False, True, False),
                                         (False, False, True)]) if v}
        cases = [
            ("    return list(got)", lists),
            ("    return tuple(int(x) for x in got)",
             {"A5": failed(LABELS["A5"], "got (1, 0, 1)"), "A9": failed(LABELS["A9"], "got (1, 0, 1)")}),
            # item 2 is not read when item 0 is not True
            ("    return (False,) if case == 5 else got", {"A5": failed(LABELS["A5"], "got (False,)")}),
            ("    return (True, None, True) if case == 5 else got", {}),
            ("    return (True, True, None) if case == 5 else got",
             {"A5": failed(LABELS["A5"], "got (True, True, None)")}),
            ("    return [True, 0, True] if case == 9 else got", {}),
        ]
        for body, overrides in cases:
            with self.subTest(body=body):
                self.fresh()
                self.wrap(body)
                result = self.host.run()
                self.assertEqual(result.lines, full_report(overrides))
                self.assertEnds(result, "", [(SUITE, 186)], status=1 if overrides else 0)

    def test_statement_failures_and_their_lines(self):
        call_lines = [66, 70, 74, 77, 81, 83, 86, 89, 92, 95, 98]
        check_lines = [67, 71, 75, 78, 82, 84, 87, 90, 93, 96, 99]
        argument_lines = [68, 72, 75, 78, 82, 84, 87, 91, 93, 96, 99]
        odd = ("    class Odd(tuple):\n"
               "        def __eq__(self, other): raise ValueError('odd')\n"
               "        def __getitem__(self, i): raise ValueError('odd')\n")
        shown = ("    class Shown(tuple):\n"
                 "        def __format__(self, spec): raise ValueError('odd')\n")
        for case in range(1, 12):
            for kind, body, lines in (
                    ("call", f"    if case == {case}: raise ValueError('odd')\n    return got",
                     call_lines),
                    ("check", f"    if case == {case}: del V.check\n    return got", check_lines),
                    ("condition", odd + f"    return Odd(got) if case == {case} else got",
                     argument_lines),
                    ("detail", shown + f"    return Shown(got) if case == {case} else got",
                     argument_lines)):
                with self.subTest(case=case, kind=kind):
                    self.fresh()
                    self.wrap(body)
                    result = self.host.run()
                    exception = ("NameError: name 'check' is not defined" if kind == "check"
                                 else "ValueError: odd")
                    self.assertEnds(result, exception, [(SUITE, lines[case - 1])])
                    self.assertEqual(result.lines, section("A")[:3 + case - 1])

    def test_result_fault_endings(self):
        cases = [
            ("    return None", "TypeError: 'NoneType' object is not subscriptable", 82,
             [failed(LABELS[c], "got None") for c in A_CASES[:4]]),
            ("    return (True, False) if case == 5 else got",
             "IndexError: tuple index out of range", 82, section("A")[3:7]),
        ]
        for body, exception, line, printed in cases:
            with self.subTest(body=body):
                self.fresh()
                self.wrap(body)
                result = self.host.run()
                self.assertEnds(result, exception, [(SUITE, line)])
                self.assertEqual(result.lines, banner("A") + printed)

    def test_each_input_passed_once_as_one_positional_text(self):
        self.wrap("    sys.__stderr__.write('CALL ' + repr(text) + '\\n')\n    return got")
        result = self.host.run()
        calls = [l[5:] for l in result.stderr.split("\n") if l.startswith("CALL ")]
        self.assertEqual(calls, [repr(t) for t in A_INPUTS])
        self.assertEqual(result.lines, full_report())

    def test_classifier_rebound_between_cases(self):
        # the host rebinds the global C after the first call; the next cases use it
        self.wrap("    if case == 1: V.C = lambda t: (False, True, False)\n    return got")
        result = self.host.run()
        got = "got (False, True, False)"
        wrong = {c: failed(LABELS[c], got) for c in ("A5", "A6", "A8", "A9", "A11")}
        self.assertEqual(result.lines, full_report(wrong))


class ClassifierImport(HostCase):
    def test_import_failures(self):
        cases = [
            (lambda h: h.remove("agents"), "ModuleNotFoundError: No module named 'agents'", 57),
            (lambda h: h.append("agents/main_agent.py", "raise OSError('host broke')\n"),
             "OSError: host broke", 57),
            (lambda h: h.edit("agents/main_agent.py", "class MainAgent(", "class Agent("),
             "ImportError: cannot import name MainAgent", 57),
            (lambda h: h.edit("agents/main_agent.py", "def _classify_llm_error(", "def _other("),
             "AttributeError: type object 'MainAgent' has no attribute '_classify_llm_error'", 59),
            (lambda h: h.edit("agents/main_agent.py", "    @staticmethod\n    def _classify_llm_error(text)",
                              "    def _classify_llm_error(self, text)"),
             "TypeError: MainAgent._classify_llm_error() missing 1 required positional argument: "
             "'text'", 66),
        ]
        for change, exception, line in cases:
            with self.subTest(exception=exception):
                self.fresh()
                change(self.host)
                result = self.host.run()
                self.assertEnds(result, exception, [(SUITE, line)])
                self.assertEqual(result.lines, banner("A"))

    def test_submodule_entry_stands_in_for_a_missing_name(self):
        self.host.edit("agents/main_agent.py", "class MainAgent(", "class Agent(")
        self.host.append("agents/main_agent.py",
                         "import sys, types\nsys.modules['agents.main_agent.MainAgent'] = "
                         "types.SimpleNamespace(_classify_llm_error=Agent._classify_llm_error)\n")
        result = self.host.run()
        self.assertEqual(result.lines, full_report())
        self.assertEqual(result.status, 0)

    def test_loaded_module_with_the_name_is_used_without_import(self):
        prelude = ("import sys, types\n"
                   "sys.modules['agents'] = types.ModuleType('agents')\n"
                   "m = sys.modules['agents.main_agent'] = types.ModuleType('agents.main_agent')\n"
                   "m.MainAgent = type('MainAgent', (), {'_classify_llm_error': staticmethod("
                   "lambda t: (False, False, True))})\n")
        result = self.host.run(prelude)
        got = "got (False, False, True)"
        wrong = {c: failed(LABELS[c], got) for c in A_CASES if c not in ("A5", "A8", "A9", "A11")}
        wrong["A5"] = failed(LABELS["A5"], got)
        wrong["A9"] = failed(LABELS["A9"], got)
        # agents is a plain module here, so section B's import of agents.base fails
        self.assertEqual(result.lines, section("A", wrong) + banner("B"))
        self.assertEqual(result.entries, [(SUITE, 105)])


class Repair(HostCase):
    """Section B with the host repair function replaced by `body` (raw -> result)."""

    CALL_ORDER = ["B1", "B2", "B4", "B5", "B6", "B6", "B7", "B8", "B8", "", None, "B10a", "B10b"]
    CALL_LINES = [107, 110, 114, 117, 119, 119, 121, 124, 124, 126, 126, 128, 131]

    def wrap(self, body):
        wrap_repair(self.host, body)

    def calls(self, result):
        return [l[5:] for l in result.stderr.split("\n") if l.startswith("CALL ")]

    def expected_calls(self, order):
        return [repr(None if c is None else B_INPUTS.get(c, c)) for c in order]

    def test_none_everywhere(self):
        self.wrap("    return None")
        result = self.host.run()
        wrong = {c: failed(LABELS[c], "" if c in ("B1", "B5") else "got None")
                 for c in B_CASES if c != "B9"}
        self.assertEqual(result.lines, full_report(wrong))
        self.assertEqual(self.calls(result), self.expected_calls(self.CALL_ORDER))
        self.assertEqual(result.status, 1)

    def test_empty_text_not_none_skips_the_second_call(self):
        for value in ("{}", "''", "0"):
            with self.subTest(value=value):
                self.fresh()
                self.wrap(f"    return {value} if raw == '' else got")
                result = self.host.run()
                self.assertEqual(result.lines, full_report({"B9": failed(LABELS["B9"])}))
                order = [c for c in self.CALL_ORDER if c is not None]
                self.assertEqual(self.calls(result), self.expected_calls(order))

    def test_second_call_shows_in_the_detail(self):
        self.wrap("    if raw in ({!r}, {!r}):\n        return {{'a': n}}\n    return got".format(
            B_INPUTS["B6"], B_INPUTS["B8"]))
        result = self.host.run()
        # B6: calls 5 and 6; B8: calls 8 and 9
        self.assertEqual(result.lines, full_report({
            "B6": failed(LABELS["B6"], "got {'a': 6}"),
            "B8": failed(LABELS["B8"], "got {'a': 9}")}))

    def test_result_variations(self):
        long = "x" * 300
        cases = [
            # B2 holds command but not as text; B3 converts it
            (f"    return {{'command': 123}} if n == 2 else got",
             {"B3": failed(LABELS["B3"], "got {'command': 123}")}),
            (f"    return {{'command': 'ls'}} if n == 2 else got",
             {"B3": failed(LABELS["B3"], "got {'command': 'ls'}")}),
            (f"    return {{'cmd': {long!r}}} if n == 2 else got",
             {"B2": failed(LABELS["B2"], ("got " + repr({"cmd": long}))[:120]),
              "B3": failed(LABELS["B3"], ("got " + repr({"cmd": long}))[:120])}),
            (f"    return [1] if n == 2 else got",
             {"B2": failed(LABELS["B2"], "got [1]"), "B3": failed(LABELS["B3"], "got [1]")}),
            (f"    return {{'script': 'no' + {long!r}}} if n == 3 else got",
             {"B4": failed(LABELS["B4"], ("got " + repr({"script": "no" + long}))[:100])}),
            # a false result becomes an empty dict
            ("    return {} if n == 3 else got", {"B4": failed(LABELS["B4"], "got {}")}),
            ("    return None if n == 3 else got", {"B4": failed(LABELS["B4"], "got None")}),
            # equality, not identity of types
            ("    class D(dict): pass\n    return D(a=1.0, b=2) if n == 4 else got", {}),
            ("    return {'cmd': 'abc\\\\\\\\'} if n == 13 else got",
             {"B10b": failed(LABELS["B10b"], "got {'cmd': 'abc\\\\\\\\'}")}),
            ("    return {'cmd': 'abc\\\\'} if n == 12 else got",
             {"B10a": failed(LABELS["B10a"], "got {'cmd': 'abc\\\\'}")}),
        ]
        for body, overrides in cases:
            with self.subTest(body=body):
                self.fresh()
                self.wrap(body)
                result = self.host.run()
                self.assertEqual(result.lines, full_report(overrides))

    def test_b4_without_guard(self):
        cases = [
            ("    return {'script': 5} if n == 3 else got",
             "AttributeError: 'int' object has no attribute 'startswith'"),
            ("    return [1] if n == 3 else got", "AttributeError: 'list' object has no attribute 'get'"),
        ]
        for body, exception in cases:
            with self.subTest(body=body):
                self.fresh()
                self.wrap(body)
                result = self.host.run()
                self.assertEnds(result, exception, [(SUITE, 115)])
                self.assertEqual(result.lines, section("A") + section("B")[:4 + 3])

    def test_raising_call_ends_at_its_line(self):
        printed_before = [0, 1, 3, 4, 5, 5, 6, 7, 7, 8, 8, 9, 10]
        for n, line in enumerate(self.CALL_LINES, start=1):
            with self.subTest(call=n):
                self.fresh()
                self.wrap(f"    if n == {n}: raise RuntimeError('repair {n}')\n    return got")
                result = self.host.run()
                self.assertEnds(result, f"RuntimeError: repair {n}", [(SUITE, line)])
                self.assertEqual(result.lines,
                                 section("A") + section("B")[:4 + printed_before[n - 1]])

    def test_missing_function(self):
        self.host.edit("agents/base.py", "def _repair_json_args(", "def _repair(")
        self.host.edit("agents/base.py", "args = _repair_json_args(", "args = _repair(")
        result = self.host.run()
        self.assertEnds(result, "ImportError: cannot import name _repair_json_args", [(SUITE, 105)])
        self.assertEqual(result.lines, section("A") + banner("B"))


class SourceProbes(HostCase):
    MAIN = "agents/main_agent.py"

    def test_probe_outcomes(self):
        marker, explicit = "v1.53.17-backup-rescue", "[v1.52.124] 显式标记才计入候选"
        c = {case: failed(LABELS[case]) for case in C_CASES}
        cases = [
            # (file, change of its text, cases that fail)
            (self.MAIN, lambda t: replace_last(t, marker, "vX"), ["C1"]),
            (self.MAIN, lambda t: t.replace(marker, "vX"), ["C1"]),
            (self.MAIN, lambda t: t.replace(explicit, "[v1.52.124]"), ["C2"]),
            (self.MAIN, lambda t: t.replace(marker, "vX").replace(explicit, "x"), ["C1", "C2"]),
            (self.MAIN, lambda t: "# " + explicit + "\n" + t, ["C2"]),
            # probes are exact; an absent marker stands before any index
            (self.MAIN, lambda t: t.replace(marker, marker.upper()), ["C1"]),
            (self.MAIN, lambda t: t.replace(marker, "v1.53.17- backup-rescue"), ["C1"]),
            (self.MAIN, lambda t: t.replace("_dedup_candidates", "_dedup"), ["C3"]),
            (self.MAIN, lambda t: t.replace("_seen_models", "_seen"), ["C3"]),
            (self.MAIN, lambda t: replace_last(t, "v1.53.17-gateway-persistent", "vX"), ["C4"]),
            ("core/llm.py", lambda t: t.replace('"no channel available"', '"no channel free"'), ["C5"]),
            ("core/llm.py", lambda t: t.replace("no available channel", "no channel"), ["C5"]),
            ("agents/base.py", lambda t: t.replace("def _repair_json_args(raw)", "def _rj(raw)")
             + "\n_repair_json_args = _rj\n", ["C6"]),
            ("agents/base.py", lambda t: t.replace("args = _repair_json_args(_raw_args)",
                                                   "args = _repair_json_args( _raw_args)"), ["C6"]),
            ("agents/base.py", lambda t: replace_last(t, "v1.53.17-args-repair", "vX"), ["C7"]),
            ("core/tool_dispatcher.py", lambda t: t.replace('"no available channel"',
                                                            "'no available channel'"), ["C8"]),
            ("core/tool_dispatcher.py", lambda t: t.replace('"no available channel",',
                                                            '"no " "available channel",'), ["C8"]),
            # one character off, for every probe
            (self.MAIN, lambda t: t.replace(explicit, explicit.replace("124", "125")), ["C2"]),
            (self.MAIN, lambda t: t.replace("_dedup_candidates", "_dedup_candidatez"), ["C3"]),
            (self.MAIN, lambda t: replace_last(t, "v1.53.17-gateway-persistent",
                                               "v1.53.17-gateway-persisten"), ["C4"]),
            ("core/llm.py", lambda t: t.replace("no channel available", "no channel availab1e"),
             ["C5"]),
            ("agents/base.py", lambda t: replace_last(t, "v1.53.17-args-repair",
                                                      "v1.53.17-args-repaip"), ["C7"]),
            ("core/tool_dispatcher.py", lambda t: t.replace('"no available channel"',
                                                            '"no available channe1"'), ["C8"]),
            # a byte-order mark is read as the first character and changes nothing
            (self.MAIN, lambda t: "\ufeff" + t, []),
            ("core/tool_dispatcher.py", lambda t: "\ufeff" + t, []),
            # one quoted occurrence is enough
            ("core/tool_dispatcher.py", lambda t: t.replace('    "no available channel",',
                                                            "    'no available channel',")
             + '\n# "no available channel"\n', []),
        ]
        for rel, change, failing in cases:
            with self.subTest(rel=rel, failing=failing):
                self.fresh()
                self.host.write(rel, change(self.host.read(rel)))
                result = self.host.run()
                self.assertEqual(result.lines, full_report({case: c[case] for case in failing}))
                self.assertEqual(result.status, 1 if failing else 0)

    def test_unreadable_sources_end_the_run_at_their_read(self):
        def package(rel):
            # the module stays importable while its file is gone
            def change(h):
                source = h.read(rel)
                h.remove(rel)
                h.write(rel[:-3] + "/__init__.py", source)
            return change

        cases = [
            (package(self.MAIN), "FileNotFoundError: [Errno 2] No such file or directory: "
                                 "'agents/main_agent.py'", 144, 0),
            (lambda h: h.remove("core/llm.py"),
             "FileNotFoundError: [Errno 2] No such file or directory: 'core/llm.py'", 152, 4),
            (lambda h: (h.remove("core/llm.py"), h.write("core/llm.py/x", "")),
             "IsADirectoryError: [Errno 21] Is a directory: 'core/llm.py'", 152, 4),
            (package("agents/base.py"),
             "FileNotFoundError: [Errno 2] No such file or directory: 'agents/base.py'", 156, 5),
            (lambda h: h.remove("core/tool_dispatcher.py"),
             "FileNotFoundError: [Errno 2] No such file or directory: 'core/tool_dispatcher.py'",
             161, 7),
            (lambda h: h.write("core/tool_dispatcher.py", b"x = 1\n# \xff\n"),
             "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 8: invalid start "
             "byte", 161, 7),
        ]
        for change, exception, line, printed in cases:
            with self.subTest(line=line, exception=exception):
                self.fresh()
                change(self.host)
                result = self.host.run(env={"PYTHONWARNINGS": "error::ResourceWarning"},
                                       args=("-X", "dev"))
                self.assertEnds(result, exception, [(SUITE, line)])
                self.assertEqual(result.lines,
                                 section("A") + section("B") + section("C")[:4 + printed])
                self.assertNotIn("ResourceWarning", result.stderr)


class CompileAndVersion(HostCase):
    VERSIONS = [
        ("1.53.17", True), ("1.53.18", True), ("1.54.0", True), ("2.0.0", True), ("10.0", True),
        ("1.53.17.1", True), ("01.053.017", True), ("v1.53.17", True), ("1.53.16", False),
        ("1.6.0", False), ("1.53", False), ("1.53.17-beta.1", False), ("1.53.17 ", False),
        ("", False),
    ]

    def test_version_table(self):
        for version, passes in self.VERSIONS:
            with self.subTest(version=version):
                self.fresh()
                self.host.write("package.json", json.dumps({"name": "h", "version": version}))
                result = self.host.run()
                line = passed(LABELS["D2"]) if passes else failed(LABELS["D2"], "got " + version)
                self.assertEqual(result.lines, full_report({"D2": line}))
                self.assertEnds(result, "", [(SUITE, 186)], status=0 if passes else 1)

    def test_manifest_failures(self):
        cases = [
            (None, "FileNotFoundError: [Errno 2] No such file or directory: 'package.json'", 177),
            ("version: 1.53.17", "json.decoder.JSONDecodeError: Expecting value: line 1 column 1 (char 0)", 177),
            ('["1.53.17"]', "TypeError: list indices must be integers or slices, not str", 179),
            ('{"name": "h"}', "KeyError: 'version'", 179),
            ('{"version": 1.53}', "AttributeError: 'float' object has no attribute 'split'", 179),
            ('{"version": null}', "AttributeError: 'NoneType' object has no attribute 'split'", 179),
            ('{"version": "1.\\u00b2"}', "ValueError: invalid literal for int() with base 10: '²'", 179),
        ]
        for manifest, exception, line in cases:
            with self.subTest(manifest=manifest):
                self.fresh()
                if manifest is None:
                    self.host.remove("package.json")
                else:
                    self.host.write("package.json", manifest)
                result = self.host.run(env={"PYTHONWARNINGS": "error::ResourceWarning"},
                                       args=("-X", "dev"))
                self.assertEnds(result, exception, [(SUITE, line)])
                self.assertEqual(result.lines, full_report()[:-5])
                self.assertNotIn("ResourceWarning", result.stderr)

    def test_compile_failures_are_failed_checks(self):
        self.host.append("core/llm.py", "def broken(:\n    pass\n")
        self.host.remove("web/api_server.py")
        result = self.host.run()
        try:
            py_compile.compile(str(self.host.path("core/llm.py")), doraise=True)
        except py_compile.PyCompileError as e:
            syntax = str(e)
        missing = f"[Errno 2] No such file or directory: '{self.host.path('web/api_server.py')}'"
        self.assertIn("SyntaxError", syntax)
        expected = full_report({"core/llm.py": failed("compile core/llm.py", syntax),
                                "web/api_server.py": failed("compile web/api_server.py", missing)})
        self.assertEqual(result.stdout, "\n".join(expected) + "\n")
        self.assertEnds(result, "", [(SUITE, 186)], status=1)

    def test_guard_catches_only_exception_instances(self):
        # an error of check on success counts as that file's failure
        self.host.inject("_real = V.check\n"
                         "def _check(name, cond, detail=''):\n"
                         "    if name == 'compile agents/base.py' and cond is True:\n"
                         "        raise LookupError('boom')\n"
                         "    return _real(name, cond, detail)\n"
                         "V.check = _check\n")
        result = self.host.run()
        self.assertEqual(result.lines, full_report(
            {"agents/base.py": failed("compile agents/base.py", "boom")}))
        self.fresh()
        self.host.inject("import py_compile\n"
                         "def _stop(*a, **k):\n    raise KeyboardInterrupt\n"
                         "py_compile.compile = _stop\n")
        result = self.host.run()
        self.assertEqual(result.entries, [(SUITE, 172)])
        self.assertEqual(result.exception, "KeyboardInterrupt")
        self.assertEqual(result.lines, full_report()[:-10])

    def test_failure_check_errors_end_the_run(self):
        self.host.remove("web/api_server.py")
        self.host.inject(CHECK_RAISES_ON_FAILURE)
        result = self.host.run()
        self.assertEnds(result, "LookupError: in failure check", [(SUITE, 175)])
        self.assertEqual(result.lines, full_report()[:-6])


class GlobalsLeftBehind(HostCase):
    def test_globals_of_every_section(self):
        prelude = "import sys\nsys.exit = lambda code: None\nimport scripts.vendrik as m\n"
        probe = """
import json
g = vars(m)
out = {
    "MainAgent": g["MainAgent"].__name__, "C": g["C"].__name__, "err_ph": g["err_ph"],
    "r": list(g["r"]), "R": g["R"].__name__, "trunc": g["trunc"], "fixed": g["fixed"],
    "v": g["v"], "src": g["src"] == open("agents/main_agent.py", encoding="utf-8").read(),
    "src_llm": g["src_llm"] == open("core/llm.py", encoding="utf-8").read(),
    "src_base": g["src_base"] == open("agents/base.py", encoding="utf-8").read(),
    "src_td": g["src_td"] == open("core/tool_dispatcher.py", encoding="utf-8").read(),
    "py_compile": g["py_compile"].__name__, "f": g["f"], "pkg": g["pkg"]["version"],
    "_vparts": g["_vparts"], "absent": [n for n in ("e", "x", "part") if n in g],
    "modules": [type(g[n]).__name__ for n in ("ast", "json", "os", "sys")],
    "PASS": g["PASS"], "FAIL": g["FAIL"],
}
sys.stderr.write("GLOBALS " + json.dumps(out) + "\\n")
"""
        result = self.host.run(prelude + probe, then_import=False)
        line = next(l for l in result.stderr.split("\n") if l.startswith("GLOBALS "))
        self.assertEqual(json.loads(line[8:]), {
            "MainAgent": "MainAgent", "C": "_classify_llm_error", "err_ph": A_INPUTS[0],
            "r": [False, False, True], "R": "_repair_json_args", "trunc": B_INPUTS["B2"],
            "fixed": {"command": json.loads(B_INPUTS["B2"] + '"}')["command"]},
            "v": {"cmd": "abc\\"}, "src": True, "src_llm": True, "src_base": True, "src_td": True,
            "py_compile": "py_compile", "f": "web/api_server.py", "pkg": "1.53.17",
            "_vparts": [1, 53, 17], "absent": [], "modules": ["module"] * 4, "PASS": 36, "FAIL": 0,
        })

    def test_except_branch_leaves_no_e(self):
        # e is gone after the branch, also when the branch itself fails; the
        # host keeps the suite's namespace in V to look
        probe = ("import sys\ntry:\n    import scripts.vendrik\nexcept BaseException as x:\n"
                 "    ended = type(x).__name__\n"
                 "g = vars(sys.modules['agents.main_agent'].V)\n"
                 "sys.stderr.write(f'ENDED {ended} {\"e\" in g} {g[\"f\"]}\\n')\n")
        for name, code, ended in (("compile fails", "", "SystemExit"),
                                  ("its check raises", CHECK_RAISES_ON_FAILURE, "LookupError")):
            with self.subTest(name):
                self.fresh()
                self.host.remove("web/api_server.py")
                self.host.inject(code)
                result = self.host.run(probe, then_import=False)
                self.assertIn(f"ENDED {ended} False web/api_server.py\n", result.stderr, result)


if __name__ == "__main__":
    unittest.main()
