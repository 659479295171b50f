"""What a host can do to the running suite: rebinding its globals, odd results,
threads. Each case ends as the suite's rules say and never crashes."""

import unittest

from expected import LABELS
from support import CHECK, COMPILED, ODD_RESULTS, HostCase, SUITE, failed, full_report, inline_caches


class RebindingGlobals(HostCase):
    def test_globals_rebound_or_deleted_mid_run(self):
        compile_failures = lambda detail: {f: failed("compile " + f, detail) for f in COMPILED}
        cases = [
            # (host code during section A, report overrides or None, exception, entries)
            ("V.os = None\n", compile_failures("'NoneType' object has no attribute 'path'"),
             "", [(SUITE, 186)]),
            ("del V.os\n", compile_failures("name 'os' is not defined"), "", [(SUITE, 186)]),
            # the traceback printer's own suggestion, which the name the error carries allows
            ("del V.sys\n", None,
             "NameError: name 'sys' is not defined. Did you forget to import 'sys'?", [(SUITE, 186)]),
            ("V.ROOT = 5\n", compile_failures(
                "expected str, bytes or os.PathLike object, not int"), "", [(SUITE, 186)]),
            ("V.FAIL = 0\nV.PASS = 'p'\n", None,
             'TypeError: can only concatenate str (not "int") to str', [(SUITE, 67), (CHECK, 47)]),
            ("del V.PASS\n", None, "NameError: name 'PASS' is not defined", [(SUITE, 67), (CHECK, 47)]),
        ]
        for code, overrides, exception, entries in cases:
            with self.subTest(code=code):
                self.fresh()
                self.host.inject(code)
                result = self.host.run()
                if overrides is not None:
                    self.assertEqual(result.lines, full_report(overrides))
                self.assertEnds(result, exception, entries, status=1)

    def test_a_host_isinstance_in_the_builtins(self):
        # put in the builtins' place before the import: B2's and B3's tests
        # are still the interpreter's (the module's own isinstance, called by
        # the suite's frame where the interpreter's would be)
        prelude = ("import builtins, sys\n"
                   "_theirs = builtins.isinstance\n"
                   "def isinstance(obj, cls):\n"
                   "    if sys._getframe(1).f_code.co_filename == 'scripts/vendrik':\n"
                   "        sys.__stderr__.write('HOST ISINSTANCE\\n')\n"
                   "        return False\n"
                   "    return _theirs(obj, cls)\n"
                   "builtins.isinstance = isinstance\n"
                   "import sys\n"
                   "_calls = []\n"
                   "sys.setprofile(lambda frame, event, arg: _calls.append(arg) if event == 'c_call'"
                   " and getattr(arg, '__name__', '') == 'isinstance' and"
                   " frame.f_code.co_filename == 'scripts/vendrik' else None)\n"
                   "import atexit\n"
                   "atexit.register(lambda: sys.__stderr__.write(f'C_CALLS {len(_calls)}\\n'))\n")
        result = self.host.run(prelude)
        self.assertEqual(result.lines, full_report())
        self.assertNotIn("HOST ISINSTANCE", result.stderr)
        self.assertIn("C_CALLS 2\n", result.stderr)

    def test_host_calls_the_frames_step(self):
        # the step object the suite's frames call, found in their code and
        # called by host code: from inside a statement, and from a trace
        # function at every line event of those frames; the suite goes on as
        # if nothing had happened
        self.host.inject("_frame = sys._getframe(1)\n"
                         "while _frame.f_code.co_filename != 'scripts/vendrik': _frame = _frame.f_back\n"
                         "_step = _frame.f_code.co_consts[0]\n"
                         "for _ in range(3): -_step\n")
        tracer = ("import sys\n"
                  "def _tracer(frame, event, arg):\n"
                  "    if frame.f_code.co_filename == 'scripts/vendrik' and event == 'line':\n"
                  "        -frame.f_code.co_consts[0]\n"
                  "    return _tracer\n"
                  "sys.settrace(_tracer)\n")
        result = self.host.run(tracer)
        self.assertEqual(result.lines, full_report())
        self.assertEnds(result, "", [(SUITE, 186)], status=0)

    def test_host_runs_the_frames_own_code(self):
        # host code that runs the very code object of the suite's running
        # frame in a frame of its own (when the host module loads, and from
        # every verdict's comparison): its steps are not the suite's
        self.host.inject("_frame = sys._getframe(1)\n"
                         "while _frame.f_code.co_filename != 'scripts/vendrik': _frame = _frame.f_back\n"
                         "exec(_frame.f_code, {})\n")
        self.host.append("agents/main_agent.py", """
import sys as _s, types as _types
class _Runs(tuple):
    def __eq__(self, other):
        code = _s._getframe(1).f_code
        if code.co_filename == 'scripts/vendrik':
            exec(code, {})
        return tuple.__eq__(self, other)
_plain = MainAgent._classify_llm_error
MainAgent._classify_llm_error = staticmethod(lambda text: _Runs(_plain(text)))
""")
        result = self.host.run()
        self.assertEqual(result.lines, full_report())
        self.assertEnds(result, "", [(SUITE, 186)], status=0)

    def test_host_code_calls_the_step_at_every_site_offset(self):
        # at every line event of the suite's frames, code of the host's own
        # negates the step object at each offset a site of those frames has:
        # the suite must not go on in the host's frame (the classifier would
        # find it as its caller)
        self.host.append("agents/main_agent.py",
                         "_real = MainAgent._classify_llm_error\n"
                         "def _caller_checked(text):\n"
                         "    import sys\n"
                         "    name = sys._getframe(1).f_code.co_name\n"
                         "    if name != 'init scripts.vendrik': sys.__stderr__.write('CALLER ' + name + '\\n')\n"
                         "    return _real(text)\n"
                         "MainAgent._classify_llm_error = staticmethod(_caller_checked)\n")
        pokers = ("import opcode, sys\n"
                  "_op = opcode.opmap\n"
                  f"_resume = [_op['RESUME'], 0] + [0, 0] * {inline_caches('RESUME')}\n"
                  "def _poker(step, site):\n"
                  "    code = bytes(_resume + [_op['NOP'], 0] * (3 * site) + [\n"
                  "        _op['LOAD_CONST'], 0, _op['UNARY_NEGATIVE'], 0, _op['POP_TOP'], 0,\n"
                  "        _op['LOAD_CONST'], 1, _op['RETURN_VALUE'], 0])\n"
                  "    return compile('pass', 'poker', 'exec').replace(\n"
                  "        co_code=code, co_consts=(step, None), co_linetable=b'', co_stacksize=1)\n"
                  "_made = {}\n"
                  "def _tracer(frame, event, arg):\n"
                  "    if frame.f_code.co_filename != 'scripts/vendrik':\n"
                  "        return None\n"
                  "    if event == 'line':\n"
                  "        step = frame.f_code.co_consts[0]\n"
                  "        for site in range(200):\n"
                  "            if (step, site) not in _made: _made[step, site] = _poker(step, site)\n"
                  "            exec(_made[step, site])\n"
                  "    return _tracer\n"
                  "sys.settrace(_tracer)\n")
        result = self.host.run(pokers)
        self.assertEqual(result.lines, full_report())
        self.assertEnds(result, "", [(SUITE, 186)], status=0)
        self.assertNotIn("CALLER", result.stderr)

    def test_interrupt_at_any_moment(self):
        # an interrupt raised at the n-th line or call event a trace function
        # sees: in a statement's frame between its sites, at a call of host
        # code, in check; never a crash, and an interrupted run ends with its
        # entries (not at a return event: 3.15's debug interpreter asserts
        # when a generator's return event raises, in the import system too)
        from script_lines import CHECK_STATEMENTS, SUITE_STATEMENTS
        report = set(full_report())
        lines = {SUITE: SUITE_STATEMENTS, CHECK: CHECK_STATEMENTS}
        interrupted = 0
        for n in range(1, 1200, 7):
            with self.subTest(event=n):
                result = self.host.run(
                    "import sys\n"
                    "_seen = [0]\n"
                    "def _tracer(frame, event, arg):\n"
                    "    if event == 'return': return _tracer\n"
                    "    _seen[0] += 1\n"
                    f"    if _seen[0] == {n}:\n"
                    "        sys.settrace(None)\n"
                    "        raise KeyboardInterrupt\n"
                    "    return _tracer\n"
                    "sys.settrace(_tracer)\n")
                self.assertIn(result.status, (0, 1, -2), result)
                self.assertNotIn("SystemError", result.stderr)
                # (a check fails where host code swallows the interrupt)
                for line in result.lines:
                    self.assertTrue(line in report or line.startswith(("  ✗ ", "结果: ")), line)
                if result.exception == "KeyboardInterrupt":
                    interrupted += 1
                    for function, line in result.entries:
                        self.assertIn(line, lines[function])
        self.assertGreater(interrupted, 50)

    def test_repair_function_rebound_between_cases(self):
        # the host rebinds R after B1; every later call uses the new one
        self.host.append("agents/base.py",
                         "import sys as _s\n_orig = _repair_json_args\n"
                         "def _repair_json_args(raw):\n"
                         "    _s.modules['scripts.vendrik'].R = lambda raw: None\n"
                         "    return _orig(raw)\n")
        result = self.host.run()
        wrong = {c: failed(LABELS[c], "" if c == "B5" else "got None")
                 for c in ("B2", "B3", "B4", "B5", "B6", "B7", "B8", "B10a", "B10b")}
        self.assertEqual(result.lines, full_report(wrong))


class Jumps(HostCase):
    # A trace function (a debugger's jump) setting f_lineno in the suite's
    # frames: the module cannot follow a jump, so the run ends with an error
    # that names both lines, at the line jumped to, and the statement jumped
    # over never runs.
    JUMP = ("import sys\n"
            "def _jump(frame, event, arg):\n"
            "    if event == 'line' and frame.f_code.co_filename == 'scripts/vendrik' \\\n"
            "            and frame.f_lineno == {at}:\n"
            "        sys.settrace(None)\n"
            "        frame.f_lineno = {to}\n"
            "    return _jump\n"
            "sys.settrace(_jump)\n")

    def test_a_jump_ends_the_run(self):
        # (from, to, the entries, the report's lines before the end)
        a = full_report()
        cases = [(75, 77, [(SUITE, 77)], a[:5]),  # over A3's check
                 (75, 74, [(SUITE, 74)], a[:5]),  # back to A3's classification
                 (47, 50, [(SUITE, 67), (CHECK, 50)], a[:3])]  # into check's other branch
        for at, to, entries, printed in cases:
            with self.subTest(at=at, to=to):
                self.fresh()
                result = self.host.run(self.JUMP.format(at=at, to=to))
                self.assertEnds(result, f"RuntimeError: scripts.vendrik cannot jump from line {at} "
                                f"to line {to}: its statements run in the order of the script",
                                entries)
                self.assertEqual(result.lines, printed)

    def test_a_jump_in_the_try_block_fails_that_file(self):
        # what the jump raises in section D's try block is the file's failure:
        # into the except branch the interpreter refuses it, as the script's
        # frame does; back to line 172 the module does
        cases = [(172, 174, "can't jump into an 'except' block as there's no exception"),
                 (173, 172, "scripts.vendrik cannot jump from line 173 to line 172: its "
                            "statements run in the order of the script")]
        for at, to, message in cases:
            with self.subTest(at=at, to=to):
                self.fresh()
                result = self.host.run(self.JUMP.format(at=at, to=to))
                self.assertEnds(result, "", [(SUITE, 186)], status=1)
                self.assertEqual(result.lines, full_report(
                    {"agents/main_agent.py": failed("compile agents/main_agent.py", message)}))


class OddResults(HostCase):
    def wrap_repair(self, body):
        self.host.append("agents/base.py", f"""
_ORIGINAL = _repair_json_args
_N = [0]
def _repair_json_args(raw):
    _N[0] += 1
    n = _N[0]
    got = _ORIGINAL(raw)
{body}
""")

    def test_odd_objects_from_the_repair_function(self):
        cases = [
            # (body, overrides, exception, entries)
            ("    return Eq('yes') if n == 1 else got", {}, "", [(SUITE, 186)]),
            ("    return Eq([]) if n == 1 else got", {"B1": failed(LABELS["B1"])}, "", [(SUITE, 186)]),
            ("    return Eq(Raises()) if n == 1 else got", None, "ValueError: bool",
             [(SUITE, 107), (CHECK, 46)]),
            ("    return Raises() if n == 2 else got", None, "ValueError: repr", [(SUITE, 111)]),
            ("    return Raises() if n == 3 else got", None, "ValueError: bool", [(SUITE, 115)]),
            ("    return Eq(True) if n == 3 else got", None,
             "AttributeError: 'Eq' object has no attribute 'get'", [(SUITE, 115)]),
            ("    return {'command': Raises()} if n == 2 else got", None, "ValueError: repr",
             [(SUITE, 111)]),
            ("    class G(dict):\n        def get(self, *a): return 7\n"
             "    return G(command='date x') if n == 2 else got",
             {"B3": failed(LABELS["B3"], "got {'command': 'date x'}")}, "", [(SUITE, 186)]),
            ("    class G(dict):\n        def get(self, *a): return b'return'\n"
             "    return G(script='return') if n == 3 else got", None,
             "TypeError: startswith first arg must be bytes or a tuple of bytes, not str",
             [(SUITE, 115)]),
        ]
        for body, overrides, exception, entries in cases:
            with self.subTest(body=body):
                self.fresh()
                self.wrap_repair(ODD_RESULTS + body)
                result = self.host.run()
                if overrides is not None:
                    self.assertEqual(result.lines, full_report(overrides))
                self.assertEnds(result, exception, entries,
                                status=1 if exception or overrides else 0)

    def test_odd_classifier_results(self):
        self.host.append("agents/main_agent.py", """
class _Odd:
    def __getitem__(self, i): return True
    def __eq__(self, other): return 1
    def __format__(self, spec): return "odd"
MainAgent._classify_llm_error = staticmethod(lambda text: _Odd())
""")
        result = self.host.run()
        # 1 is true, and items 0 and 2 are the True object: every case passes
        self.assertEqual(result.lines, full_report())


class Threads(HostCase):
    def test_two_threads_import_at_once(self):
        for names in (("scripts.vendrik", "scripts.vendrik"), ("scripts.vendrik", "vendrik")):
            with self.subTest(names=names):
                self.fresh()
                prelude = f"""
import os, sys, threading
sys.path.append(os.path.join(os.getcwd(), "scripts"))
ends = []
def load(name):
    try:
        __import__(name)
        ends.append("returned")
    except SystemExit as e:
        ends.append(f"exit {{e.code}}")
    except RuntimeError as e:
        ends.append(f"refused: {{e}}")
threads = [threading.Thread(target=load, args=(n,)) for n in {names!r}]
for t in threads: t.start()
for t in threads: t.join()
sys.stderr.write(f"ENDS {{sorted(ends)}}\\n")
"""
                result = self.host.run(prelude, then_import=False)
                self.assertEqual(result.status, 0, result)
                report = full_report()
                # either both ran the suite one after the other, or the second
                # got the running module back, or the second had made its own
                # module before the first started running and is refused
                refused = ("refused: Module 'vendrik' has already been imported. "
                           "Re-initialisation is not supported.")
                if "ENDS ['exit 0', 'exit 0']" in result.stderr:
                    self.assertEqual(result.lines, report + report)
                else:
                    self.assertTrue("ENDS ['exit 0', 'returned']" in result.stderr or
                                    f"ENDS ['exit 0', \"{refused}\"]" in result.stderr, result)
                    self.assertEqual(result.lines, report)


if __name__ == "__main__":
    unittest.main()
