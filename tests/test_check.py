"""check: argument binding, the text of values, the counters, report lines and the summary."""

import json
import sys
import unittest

from support import CHECK, HostCase, SUITE, banner, failed, full_report, passed, section, summary

# the interpreter's own message for a __format__ that returns no text
FORMAT_NOT_STR = ("TypeError: agents.main_agent.D.__format__() must return a str, not int"
                  if sys.version_info >= (3, 15) else
                  "TypeError: __format__ must return a str, not int")

# Host code (run while section A imports the host) that calls check directly
# and reports each outcome as one JSON line on stderr.
PROBE = r"""
import json as _json, traceback as _tb, _testcapi
def probe(*args, **kwargs):
    try:
        if "_kwnames" in kwargs:
            names = kwargs.pop("_kwnames")
            returned = _testcapi.pyobject_vectorcall(V.check, args, names)
        else:
            returned = V.check(*args, **kwargs)
        outcome = {"returned": repr(returned)}
    except Exception as e:
        outcome = {"exc": f"{type(e).__name__}: {e}",
                   "entries": [[f.name, f.lineno] for f in _tb.extract_tb(e.__traceback__)
                               if f.filename == "scripts/vendrik"]}
        # the locals of check's entries past its binding, as capture_locals sees them
        shown = [sorted(frame.f_locals) for frame, line in _tb.walk_tb(e.__traceback__)
                 if frame.f_code.co_name == "scripts.vendrik.check" and line != 44]
        if shown:
            outcome["locals"] = shown
    outcome.update(PASS=getattr(V, "PASS", None), FAIL=getattr(V, "FAIL", None))
    sys.__stderr__.write("PROBE " + _json.dumps(outcome) + "\n")
"""

TAKES = "TypeError: check() takes {} {} positional arguments ({} given)"

BINDING = [
    # (call, exception)
    ("probe()", TAKES.format("at least", 2, 0)),
    ("probe('x')", TAKES.format("at least", 2, 1)),
    ("probe('x', True, '', 4)", TAKES.format("at most", 3, 4)),
    ("probe('x', True, '', 4, 5, detail=1)", TAKES.format("at most", 3, 5)),
    ("probe(cond=True, detail='d')", TAKES.format("at least", 2, 0)),
    ("probe('x', detail='d')", TAKES.format("at least", 2, 1)),
    ("probe(detail='d')", TAKES.format("at least", 2, 0)),
    ("probe('x', True, name='y')", "TypeError: check() got multiple values for keyword argument 'name'"),
    ("probe('x', True, 'd', detail='e')", "TypeError: check() got multiple values for keyword argument 'detail'"),
    ("probe('x', True, extra=1)", "TypeError: check() got an unexpected keyword argument 'extra'"),
    ("probe('x', extra=1, cond=True)", "TypeError: check() got an unexpected keyword argument 'extra'"),
    ("probe('x', cond=True, name=1)", "TypeError: check() got multiple values for keyword argument 'name'"),
    ("probe('x', True, 1, _kwnames=(1,))", "TypeError: check() keywords must be strings"),
    ("probe('x', 1, _kwnames=(b'cond',))", "TypeError: check() keywords must be strings"),
]

# (call, printed line, counter that rose)
VALUES = [
    ("probe('X', True)", passed("X"), "PASS"),
    ("probe('X', False)", failed("X"), "FAIL"),
    ("probe('X', 0, 'D')", failed("X", "D"), "FAIL"),
    ("probe('X', [], None)", failed("X", "None"), "FAIL"),
    ("probe('X', 'no')", passed("X"), "PASS"),
    ("probe(7, True)", passed("7"), "PASS"),
    ("probe(1.5, None, 2.25)", failed("1.5", "2.25"), "FAIL"),
    ("probe(True, True)", passed("True"), "PASS"),
    ("probe(None, ())", failed("None", ""), "FAIL"),
    ("probe(name='N', cond=1, detail='D')", passed("N"), "PASS"),
    ("probe(detail='D', cond=0, name='N')", failed("N", "D"), "FAIL"),
    ("probe('X', False, detail=b'raw')", failed("X", "b'raw'"), "FAIL"),
    # an exact int is written as its representation, anything else through format
    ("probe(Fmt(), 1, Fmt())", passed("formatted"), "PASS"),
    ("probe(Fmt(), 0, Fmt())", failed("formatted", "formatted"), "FAIL"),
    ("probe(Int(5), 1)", passed("I5"), "PASS"),
    ("probe(Str('s'), 1)", passed("S"), "PASS"),
]

VALUE_TYPES = r"""
class Fmt:
    def __format__(self, spec):
        return "formatted" if spec == "" else "?"
class Int(int):
    def __format__(self, spec):
        return "I" + int.__repr__(self)
class Str(str):
    def __format__(self, spec):
        return "S"
"""


class CheckCalledDirectly(HostCase):
    def probe(self, calls, extra=""):
        self.host.inject(PROBE + extra + "\n".join(calls) + "\n")
        result = self.host.run()
        outcomes = [json.loads(line[6:]) for line in result.stderr.split("\n")
                    if line.startswith("PROBE ")]
        self.assertEqual(len(outcomes), len(calls), result)
        return result, outcomes

    def test_binding_errors(self):
        result, outcomes = self.probe([call for call, _ in BINDING])
        for (call, exception), outcome in zip(BINDING, outcomes):
            with self.subTest(call=call):
                self.assertEqual(outcome, {"exc": exception, "entries": [[CHECK, 44]],
                                           "PASS": 0, "FAIL": 0})
        # nothing printed, nothing counted: the report is the usual one
        self.assertEqual(result.lines, full_report())

    def test_binding_follows_the_defaults_the_host_sets(self):
        calls = [
            # (defaults set, call, outcome)
            ("None", "probe('x', True)", {"exc": TAKES.format("at least", 3, 2)}),
            ("None", "probe('x', True, detail='d')", {"returned": "None"}),
            ("('c', 'd')", "probe('x')", {"returned": "None"}),
            ("('c', 'd')", "probe()", {"exc": TAKES.format("at least", 1, 0)}),
            ("('n', 'c', 'd', 'e')", "probe()", {"returned": "None"}),
        ]
        result, outcomes = self.probe([f"V.check.__defaults__ = {defaults}\n{call}"
                                       for defaults, call, _ in calls])
        for (defaults, call, expected), outcome in zip(calls, outcomes):
            with self.subTest(defaults=defaults, call=call):
                self.assertEqual({k: outcome[k] for k in expected}, expected)
        # with four, the last three stand for the three parameters
        self.assertEqual(result.lines[3:6], [passed("x"), passed("x"), passed("c")])
        self.assertEqual(result.lines[:3] + result.lines[6:], full_report()[:-4] + summary(39, 0))

    def test_a_copy_of_checks_code_does_nothing(self):
        # run by the host as a function of its own: during the suite, and
        # at each of the body's calls of check, from sys.monitoring's CALL
        # event, between the call's arguments and check's frame
        copy = ("import types\n"
                "copy = types.FunctionType(V.check.__code__, vars(V))\n"
                "sys.__stderr__.write(f'COPY {copy(\"copy\", True, \"\")!r} {V.PASS} {V.FAIL}\\n')\n"
                "def _at_call(code, offset, callable, arg0):\n"
                "    if getattr(callable, '__qualname__', '') == 'check':\n"
                "        copy('copy at a call', False, '')\n"
                "sys.monitoring.use_tool_id(2, 'copies')\n"
                "sys.monitoring.register_callback(2, sys.monitoring.events.CALL, _at_call)\n"
                # the copy itself at each line event: its frame where the
                # frame of the body's last call of check stood
                "at_line = types.FunctionType(V.check.__code__, vars(V), None, ('',))\n"
                "sys.monitoring.register_callback(2, sys.monitoring.events.LINE, at_line)\n"
                "sys.monitoring.set_events(2, sys.monitoring.events.CALL | sys.monitoring.events.LINE)\n")
        self.host.inject(copy)
        result = self.host.run()
        self.assertIn("COPY None 0 0\n", result.stderr)
        self.assertEqual(result.lines, full_report())
        self.assertEqual(result.status, 0)

    def test_the_callable_tools_see_bound_to_check(self):
        # what sys.monitoring's CALL event gives as the callable of the
        # body's first call of check, bound to check there: the body's later
        # calls run check's statements
        self.host.inject("def _at_call(code, offset, callable, arg0):\n"
                         "    if getattr(callable, '__qualname__', '') == 'check':\n"
                         "        V.check = callable\n"
                         "sys.monitoring.use_tool_id(2, 'rebinds')\n"
                         "sys.monitoring.register_callback(2, sys.monitoring.events.CALL, _at_call)\n"
                         "sys.monitoring.set_events(2, sys.monitoring.events.CALL)\n")
        result = self.host.run()
        self.assertEqual(result.lines, full_report())
        self.assertEqual(result.status, 0)

    def test_text_of_values_and_counters(self):
        result, outcomes = self.probe([call for call, _, _ in VALUES], VALUE_TYPES)
        passes = fails = 0
        for (call, line, counter), outcome in zip(VALUES, outcomes):
            passes += counter == "PASS"
            fails += counter == "FAIL"
            with self.subTest(call=call):
                self.assertEqual(outcome, {"returned": "None", "PASS": passes, "FAIL": fails})
        lines = banner("A") + [line for _, line, _ in VALUES] + section("A")[3:]
        self.assertEqual(result.lines[:len(lines)], lines)
        self.assertEqual(result.lines[-4:], summary(36 + passes, fails))
        self.assertEqual(result.status, 1)

    def test_failures_inside_check(self):
        cases = [
            # (setup, call, exception, line, counters afterwards)
            ("class B:\n    def __bool__(self): raise ValueError('no truth')\n",
             "probe('X', B())", "ValueError: no truth", 46, (0, 0)),
            ("V.PASS = 'x'\n", "probe('X', True)",
             'TypeError: can only concatenate str (not "int") to str', 47, ("x", 0)),
            ("del V.FAIL\n", "probe('X', False)", "NameError: name 'FAIL' is not defined", 50,
             (0, None)),
            ("class L:\n    def __format__(self, s): raise LookupError('label')\n",
             "probe(L(), True)", "LookupError: label", 48, (1, 0)),
            ("class D:\n    def __format__(self, s): raise LookupError('detail')\n",
             "probe('X', False, D())", "LookupError: detail", 51, (0, 1)),
            ("class D:\n    def __format__(self, s): return 5\n",
             "probe('X', False, D())", FORMAT_NOT_STR, 51, (0, 1)),
            # the label is shown before the detail
            ("class L:\n    def __format__(self, s): raise LookupError('label')\n"
             "class D:\n    def __format__(self, s): raise LookupError('detail')\n",
             "probe(L(), False, D())", "LookupError: label", 51, (0, 1)),
        ]
        for setup, call, exception, line, counters in cases:
            with self.subTest(call=call, line=line):
                self.fresh()
                self.host.inject(PROBE + setup + call + "\n")
                result = self.host.run()
                outcome = json.loads(next(l for l in result.stderr.split("\n")
                                          if l.startswith("PROBE "))[6:])
                self.assertEqual(outcome["exc"], exception)
                self.assertEqual(outcome["entries"], [[CHECK, line]])
                self.assertEqual(outcome["locals"], [["cond", "detail", "name"]])
                self.assertEqual((outcome["PASS"], outcome["FAIL"]), counters)
                self.assertEqual(result.lines[:3], banner("A"))
                self.assertNotIn("  ✓ X", result.lines)

    def test_counters_are_read_and_stored_as_globals(self):
        # a rebinding by the host is honoured by the next update and the summary
        self.host.inject("V.PASS = 100\nV.FAIL = 3\n")
        result = self.host.run()
        self.assertEqual(result.lines, full_report()[:-4] + summary(136, 3))
        self.assertEnds(result, "", [(SUITE, 186)], status=1)

    def test_check_outlives_its_run(self):
        self.host.inject("import builtins\nbuiltins.kept_check = V.check\n")
        prelude = ("import sys\ntry:\n    import scripts.vendrik\nexcept SystemExit:\n    pass\n"
                   "kept_check('late', True)\nkept_check('later', 0, 'd')\n")
        result = self.host.run(prelude, then_import=False)
        self.assertEqual(result.lines, full_report() + [passed("late"), failed("later", "d")])
        self.assertEqual(result.stderr, "")


class FailingStatementsAroundCheck(HostCase):
    def test_errors_end_the_suite_at_the_calling_statement(self):
        cases = [
            # (host code, exception, entries)
            ("V.PASS = None\n", "TypeError: unsupported operand type(s) for +=: 'NoneType' and 'int'",
             [(SUITE, 67), (CHECK, 47)]),
            ("del V.check\n", "NameError: name 'check' is not defined", [(SUITE, 67)]),
            ("V.check = 5\n", "TypeError: 'int' object is not callable", [(SUITE, 67)]),
            ("sys.stdout.close()\n", "ValueError: I/O operation on closed file.",
             [(SUITE, 67), (CHECK, 48)]),
        ]
        for code, exception, entries in cases:
            with self.subTest(code=code):
                self.fresh()
                self.host.inject(code)
                result = self.host.run()
                self.assertEnds(result, exception, entries)
                self.assertEqual(result.lines, banner("A"))

    def test_ascii_stream_fails_at_the_first_line_it_cannot_write(self):
        result = self.host.run(env={"PYTHONIOENCODING": "ascii"})
        self.assertEqual(result.stdout, "=" * 72 + "\n")
        self.assertTrue(result.exception.startswith("UnicodeEncodeError: 'ascii' codec can't encode"),
                        result)
        self.assertEqual(result.entries, [(SUITE, 55)])

    def test_one_failed_check_makes_the_status_1(self):
        self.host.inject("V.check('extra', [])\n")
        result = self.host.run(traced=False)
        lines = full_report()
        lines.insert(3, failed("extra"))
        self.assertEqual(result.lines, lines[:-4] + summary(36, 1))
        self.assertEqual(result.status, 1)

    def test_summary_and_exit_failures(self):
        counters = ("class Counter:\n"
                    "    def __init__(self, name): self.name = name\n"
                    "    def __iadd__(self, n): return self\n"
                    "    def __format__(self, spec): raise LookupError(self.name)\n"
                    "V.PASS, V.FAIL = Counter('PASS'), Counter('FAIL')\n")
        cases = [
            # sys rebound by the host: the exit request looks it up at line 186
            ("V.sys = None\n", full_report(),
             "AttributeError: 'NoneType' object has no attribute 'exit'", 186),
            # counters that cannot be shown: PASS is read first, at line 184
            (counters, full_report()[:-2], "LookupError: PASS", 184),
        ]
        for code, lines, exception, line in cases:
            with self.subTest(line=line):
                self.fresh()
                self.host.inject(code)
                result = self.host.run()
                self.assertEqual(result.lines, lines)
                self.assertEnds(result, exception, [(SUITE, line)])

    def test_exit_that_returns_binds_test_and_completes(self):
        prelude = ("import sys\ncodes = []\nsys.exit = codes.append\n")
        probe = ("import scripts.vendrik as m\n"
                 "sys.stderr.write(f'CODES {codes} {m.__test__} {m.FAIL}\\n')\n")
        self.host.inject("V.FAIL = 2\n")
        result = self.host.run(prelude + probe, then_import=False)
        self.assertIn("CODES [1] {} 2\n", result.stderr)
        self.assertEqual(result.status, 0)


if __name__ == "__main__":
    unittest.main()
