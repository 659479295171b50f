"""What the tools that follow a frame's control flow see of the suite, the
module against its script: line tracers (sys.settrace), profilers
(sys.setprofile, cProfile), sys.monitoring's events, coverage's line and
branch report, a pdb session, where the frames stand during calls, and a
trace function writing check's locals. Each runs on the sample host and on a
failing one (a failing check, section D's except branch, a version part that
is not a number), and the module's record must be the script's, event for
event."""

import os
import re
import unittest

from oracle import SameRun, classifier, edit, prelude, prepare_both, repair, run_prepared
from support import SCRIPT_FRAMES

# A3's verdict is wrong (check's other branch), web/api_server.py does not
# compile (section D's except branch) and the version has a part that is not
# a number (the comprehension's test fails once).
FAILING = [
    classifier("    return (True, True, True) if case == 3 else got"),
    lambda host: host.append("web/api_server.py", "def (:\n"),
    lambda host: host.edit("package.json", '"1.53.17"', '"1.53.17.rc1"'),
]
HOSTS = [("sample host", []), ("failing host", FAILING)]

# The names the module's frames have for the script's.
NAMES = """
_NAMES = {'<module>': 'init scripts.vendrik', 'check': 'scripts.vendrik.check'}
def _ours(code):
    return code.co_filename.endswith(('scripts/vendrik', 'scripts/vendrik.py'))
def _name(code):
    return _NAMES.get(code.co_name, code.co_name) if _ours(code) else code.co_name
def _out(*words):
    import sys
    sys.__stderr__.write('EV ' + ' '.join(map(str, words)) + '\\n')
"""

# Every event of a global trace function in the suite's frames.
SETTRACE = NAMES + """
import sys
def _trace(frame, event, arg):
    if not _ours(frame.f_code):
        return None
    what = type(arg[1]).__name__ if event == 'exception' else ''
    _out('trace', event, _name(frame.f_code), frame.f_lineno, what)
    return _trace
sys.settrace(_trace)
"""

# The callable of a call the suite's frames make, by name: every one, check's too.
CALLEES = """
def _callee(f):
    return getattr(f, '__qualname__', type(f).__name__)
"""

# The calls and returns a profile function sees of the suite's frames, and
# the calls of built-ins that the frames make themselves.
SETPROFILE = NAMES + CALLEES + """
import sys
def _profile(frame, event, arg):
    if _ours(frame.f_code) and event in ('call', 'return'):
        _out('profile', event, _name(frame.f_code), frame.f_lineno)
    elif _ours(frame.f_code) and event.startswith('c_'):
        _out('profile', event, _name(frame.f_code), frame.f_lineno, _callee(arg))
sys.setprofile(_profile)
"""

# Every sys.monitoring event of the suite's frames' own control flow, as
# (event, function, line) and what each event adds: the line a jump or
# branch goes to, the exception's type; and the calls the frames make
# themselves, with the callable and its first argument.
MONITORING = NAMES + CALLEES + """
import sys
_m = sys.monitoring
_E = _m.events
_m.use_tool_id(3, 'events')
_lines = {}
def _line(code, offset):
    table = _lines.get(code)
    if table is None:
        table = _lines[code] = {}
        for start, end, line in code.co_lines():
            for at in range(start, end, 2):
                table[at] = line
    return table.get(offset)
def _on(kind, extra):
    def callback(code, offset, *args):
        if _ours(code):
            _out('monitor', kind, _name(code), _line(code, offset), extra(code, *args))
    return callback
_extras = {
    'PY_START': lambda code: '', 'PY_RETURN': lambda code, value: '',
    'PY_UNWIND': lambda code, exc: type(exc).__name__,
    'LINE': None, 'JUMP': lambda code, to: _line(code, to),
    'BRANCH': lambda code, to: _line(code, to),
    'BRANCH_LEFT': lambda code, to: _line(code, to),
    'BRANCH_RIGHT': lambda code, to: _line(code, to),
    'RAISE': lambda code, exc: type(exc).__name__,
    'RERAISE': lambda code, exc: type(exc).__name__,
    'EXCEPTION_HANDLED': lambda code, exc: type(exc).__name__,
}
def _calling(kind):
    def callback(code, offset, callable, arg0):
        if _ours(code):
            _out('monitor', kind, _name(code), _line(code, offset), _callee(callable),
                 repr(arg0)[:12])
    return callback
for _kind in ('CALL', 'C_RETURN', 'C_RAISE'):
    _m.register_callback(3, getattr(_E, _kind), _calling(_kind))
_events = 0
for _kind, _extra in _extras.items():
    if not hasattr(_E, _kind):
        continue
    _events |= getattr(_E, _kind)
    if _kind == 'LINE':
        _m.register_callback(3, _E.LINE, lambda code, line: _out('monitor', 'LINE', _name(code), line, '')
                             if _ours(code) else None)
    else:
        _m.register_callback(3, getattr(_E, _kind), _on(_kind, _extra))
_m.set_events(3, _events | _E.CALL | _E.C_RETURN | _E.C_RAISE)
"""

# A trace function that writes check's locals through its frame, as a
# debugger's assignment does: A2's test made to fail, every name renamed
# before its line is printed, every detail replaced.
WRITES = NAMES + """
import sys
def _writer(frame, event, arg):
    if _name(frame.f_code) != 'scripts.vendrik.check':
        return None
    if event == 'line':
        name = frame.f_locals['name']
        if frame.f_lineno == 46 and name.startswith('A2'):
            frame.f_locals['cond'] = False
        if frame.f_lineno in (48, 51):
            frame.f_locals['name'] = name + ' (renamed)'
        if frame.f_lineno == 51:
            frame.f_locals['detail'] = 'written by the host'
        _out('wrote', frame.f_lineno)
    return _writer
sys.settrace(_writer)
"""

# Where the suite's frames stand at each write to standard output and at
# each call of the host's classifier and repair function: the position of
# each of them on the stack, from the innermost out (the body stands at
# check's call while check prints, at R's call while R runs).
POSITIONS = NAMES + """
import sys
def _position(frame):
    for i, p in enumerate(frame.f_code.co_positions()):
        if 2 * i == frame.f_lasti:
            return p
def _record(what):
    frame, where = sys._getframe(2), []
    while frame is not None:
        if _ours(frame.f_code):
            where.append((_name(frame.f_code), *_position(frame)))
        frame = frame.f_back
    _out(what, *where)
class _Positions:
    def write(self, text):
        _record('write')
        return sys.__stdout__.write(text)
    def flush(self):
        sys.__stdout__.flush()
sys.stdout = _Positions()
"""
CALLERS = [
    classifier("    __import__('__main__')._record('classify')\n    return got"),
    lambda host: host.append("agents/base.py", "\n_plain = _repair_json_args\n"
                             "def _repair_json_args(raw):\n"
                             "    __import__('__main__')._record('repair')\n"
                             "    return _plain(raw)\n"),
]

# The import, then the records made at exit.
IMPORT = """
try:
    import scripts.vendrik
finally:
    _done()
"""
NOTHING_AT_EXIT = "\ndef _done():\n    pass\n"


# cProfile's rows of the suite's, the host's and os.path's Python code, with
# their call counts and callers among them, and of every built-in the
# suite's frames call, with its calls from them; the suite's file and
# functions named as the module's.
CPROFILE = NAMES + """
import cProfile, pstats
_profiler = cProfile.Profile()
def _key(file, line, function):
    if file.endswith(('scripts/vendrik', 'scripts/vendrik.py')):
        file, function = 'scripts/vendrik', _NAMES.get(function, function)
    elif file.startswith('HOST/') or '/host/' in file:
        file = 'host:' + file.rsplit('/host/', 1)[-1]
    elif file == '<frozen posixpath>' or file.endswith('/posixpath.py'):
        file = 'posixpath'  # a debug build's own file
    return (file, line, function)
def _done():
    _profiler.disable()
    rows = pstats.Stats(_profiler).stats
    ours = lambda key: _key(*key)[0].startswith(('scripts/vendrik', 'host:', 'posixpath'))
    frames = lambda key: _key(*key)[0] == 'scripts/vendrik'
    for key, (calls, primitive, _, _, callers) in sorted(rows.items(), key=lambda r: _key(*r[0])):
        if ours(key):
            by = sorted((_key(*caller), counts[0]) for caller, counts in callers.items()
                        if ours(caller))
            _out('profile', _key(*key), calls, primitive, by)
        elif key[0] == '~':
            # a built-in: its calls from the suite's frames (others call
            # it too, as many times as the process happens to)
            by = sorted((_key(*caller), counts[0]) for caller, counts in callers.items()
                        if frames(caller))
            if by:
                _out('profile', _key(*key), by)
_profiler.enable()
"""

# coverage's line and branch report of the suite's file, measured in the
# process that imports it.
COVERAGE = NAMES + """
import coverage, io
_cov = coverage.Coverage(branch=True, data_file=None, include=['**/scripts/vendrik*'])
_cov.start()
def _done():
    _cov.stop()
    report = io.StringIO()
    _cov.report(file=report, show_missing=True)
    for line in report.getvalue().splitlines():
        if line.strip('-'):  # the rules are as wide as the file's name
            _out('coverage', *line.replace('vendrik.py', 'vendrik').split())
"""
TOOLS = os.environ.get("VENDRIK_PYTEST_PATH", "")


# A pdb session from a breakpoint() in the host's classifier (A1's call):
# up to the suite's frame, breaks on a line of each branch of check and on
# section D's except branch, steps into check, where, p, an assignment to a
# local of check; the same commands for both.
PDB_COMMANDS = [
    "up", "where", "p r if 'r' in dir() else 'no r yet'", "break 48", "break 50", "break 174",
    "continue", "where", "p name, cond, detail", "!name = 'renamed by pdb'", "clear 1",
    "continue", "p name", "next", "next", "step", "step", "where", "return", "step", "step",
    "step", "step", "where", "continue", "next", "p e", "continue", "continue", "continue",
]
PDB = """
import io, sys
sys.stdin = io.StringIO(%r)
""" % "".join(command + "\n" for command in PDB_COMMANDS)
BREAKPOINT = classifier("    if case == 1: breakpoint()\n    return got")
# the frames of the import system, which loads an extension module and a
# source module with other functions
IMPORT_SYSTEM = re.compile(r"^.*<frozen importlib\._bootstrap(_external)?>.*\n(->.*\n)?", re.M)


def transcript(result):
    """pdb's session, the script's file and frames named as the module's."""
    text = IMPORT_SYSTEM.sub("", result.stdout)
    text = re.sub(r"HOST/scripts/vendrik(\.py)?", "HOST/scripts/vendrik", text)
    text = re.sub(r"\(Pdb\) ", "(Pdb)\n", text)
    return re.sub(r"(HOST/scripts/vendrik\(\d+\))(<module>|check)\(\)",
                  lambda m: f"{m.group(1)}{SCRIPT_FRAMES[m.group(2)]}()", text)


def events(result):
    return [line for line in result.stderr.split("\n") if line.startswith("EV ")]


class Events(SameRun):
    maxDiff = None

    def assertSameEvents(self, prelude, at_exit=NOTHING_AT_EXIT, least=70, more=(), **options):
        seen = {}
        for name, setups in HOSTS:
            with self.subTest(host=name):
                hosts = prepare_both(self, [*setups, *more])
                module, script = run_prepared(hosts, at_exit + prelude + IMPORT,
                                              then_import=False, **options)
                self.assertEqual(script.stdout, module.stdout)
                self.assertEqual(script.status, module.status)
                found = events(module)
                self.assertGreater(len(found), least)
                self.assertFalse(module.stderr.count('Traceback') > 1, module.stderr)
                self.assertEqual(events(script), found)
                seen[name] = found
        return seen

    def test_line_tracer(self):
        self.assertSameEvents(SETTRACE)

    def test_profile_function(self):
        seen = self.assertSameEvents(SETPROFILE)
        # print's calls are the frames' own, in the body and in check
        self.assertIn("EV profile c_call init scripts.vendrik 54 print", seen["sample host"])
        self.assertIn("EV profile c_return scripts.vendrik.check 48 print", seen["sample host"])
        self.assertIn("EV profile c_call init scripts.vendrik 38 chdir", seen["sample host"])
        self.assertIn("EV profile c_exception init scripts.vendrik 186 exit", seen["sample host"])
        self.assertFalse([event for event in seen["sample host"] if event.endswith(" check")])

    def test_monitoring_events(self):
        seen = self.assertSameEvents(MONITORING)
        self.assertIn("EV monitor CALL init scripts.vendrik 182 print <object obje",
                      seen["sample host"])
        self.assertIn("EV monitor C_RETURN scripts.vendrik.check 51 print '  ✗ A3 09-1",
                      seen["failing host"])
        # the host's functions, line 37's three calls and the exit request
        self.assertIn("EV monitor CALL init scripts.vendrik 66 MainAgent._classify_llm_error "
                      "'error code:", seen["sample host"])
        self.assertIn("EV monitor CALL init scripts.vendrik 110 _repair_json_args '{\"command\":",
                      seen["sample host"])
        self.assertEqual(sum(" 37 dirname " in event for event in seen["sample host"]), 2)
        self.assertIn("EV monitor C_RAISE init scripts.vendrik 186 exit 1", seen["failing host"])
        # check's calls, the body's own: a call of a function, never of a built-in
        calls = [event for event in seen["sample host"] if " check " in event]
        self.assertEqual(len(calls), 36)
        self.assertTrue(all(event.startswith("EV monitor CALL init scripts.vendrik") for event in calls))
        self.assertIn("EV monitor CALL init scripts.vendrik 67 check 'A1 ★503无渠道(", calls)

    def test_monitoring_of_calls_that_raise(self):
        # a call the frame makes raises: C_RAISE for a built-in, the
        # callee's own unwinding for a host's function, then the frame's
        # RAISE and PY_UNWIND at the call's line
        raising_print = prelude("import sys\nclass _Out:\n"
                                "    def write(self, text):\n"
                                "        if text.startswith('D.'): raise OSError('no more output')\n"
                                "        return sys.__stdout__.write(text)\n"
                                "    def flush(self): sys.__stdout__.flush()\n"
                                "sys.stdout = _Out()\n")
        cases = [
            ("print", raising_print, "EV monitor C_RAISE init scripts.vendrik 166 print 'D. 编译 + 版本'"),
            ("classifier", classifier("    if case == 4: raise KeyError('gone')\n    return got"),
             "EV monitor RAISE init scripts.vendrik 77 KeyError"),
            ("repair", repair("    if n == 7: raise ValueError('bad')\n    return got"),
             "EV monitor PY_UNWIND init scripts.vendrik 121 ValueError"),
            ("manifest", lambda host: host.remove("package.json"),
             "EV monitor C_RAISE init scripts.vendrik 177 open 'package.jso"),
            ("source", lambda host: host.remove("core/llm.py"),
             "EV monitor C_RAISE init scripts.vendrik 152 open 'core/llm.py"),
        ]
        for name, setup, expected in cases:
            with self.subTest(raising=name):
                seen = self.assertSameEvents(MONITORING, more=[setup], least=20)
                self.assertIn(expected, seen["sample host"])

    def test_positions_of_the_frames_at_calls(self):
        seen = self.assertSameEvents(POSITIONS, least=80, more=CALLERS)
        self.assertIn("EV write ('scripts.vendrik.check', 48, 48, 8, 30) "
                      "('init scripts.vendrik', 78, 78, 0, 97)", seen["sample host"])
        self.assertIn("EV repair ('init scripts.vendrik', 107, 107, 31, 57)", seen["sample host"])

    def test_cprofile_rows_of_python_code(self):
        seen = self.assertSameEvents(CPROFILE, least=5)
        self.assertIn("EV profile ('scripts/vendrik', 44, 'scripts.vendrik.check') 36 36 "
                      "[(('scripts/vendrik', 1, 'init scripts.vendrik'), 36)]", seen["sample host"])
        self.assertIn("EV profile ('~', 0, '<built-in method builtins.print>') "
                      "[(('scripts/vendrik', 1, 'init scripts.vendrik'), 19), "
                      "(('scripts/vendrik', 44, 'scripts.vendrik.check'), 36)]", seen["sample host"])
        self.assertIn("EV profile ('~', 0, '<built-in method posix.chdir>') "
                      "[(('scripts/vendrik', 1, 'init scripts.vendrik'), 1)]", seen["sample host"])
        # line 37's dirname twice (py_compile calls it too, from elsewhere)
        dirname = re.compile(r"EV profile \('posixpath', \d+, 'dirname'\) \d+ \d+ "
                             r"\[\(\('scripts/vendrik', 1, 'init scripts.vendrik'\), 2\)\]")
        self.assertTrue(any(dirname.fullmatch(event) for event in seen["sample host"]))

    def test_writes_to_checks_locals(self):
        seen = self.assertSameEvents(WRITES)
        self.assertIn("EV wrote 51", seen["sample host"])

    def test_pdb_session(self):
        for name, setups in HOSTS:
            with self.subTest(host=name):
                hosts = prepare_both(self, [*setups, BREAKPOINT])
                module, script = run_prepared(hosts, PDB)
                self.assertEqual(script.status, module.status)
                self.assertEqual(transcript(script), transcript(module))
                self.assertIn("  ✓ renamed by pdb\n", module.stdout)
                if name == "failing host":
                    # A3's failure, a step into check after it, D's except branch
                    shown = transcript(module)
                    self.assertIn("(Pdb)\n> HOST/scripts/vendrik(50)scripts.vendrik.check()", shown)
                    self.assertIn("--Call--\n> HOST/scripts/vendrik(44)scripts.vendrik.check()", shown)
                    self.assertIn("> HOST/scripts/vendrik(174)init scripts.vendrik()", shown)

    @unittest.skipUnless(TOOLS and os.path.isdir(TOOLS), "no coverage (tools/provision-python.sh --pytest)")
    def test_coverage_report(self):
        # the statements and the branches the run took, and the lines and
        # arcs it missed: on the failing host none
        seen = self.assertSameEvents(COVERAGE, least=2, env={"PYTHONPATH": TOOLS}, fresh=True)
        self.assertIn("EV coverage scripts/vendrik 99 4 4 1 95% 50-51, 174-175", seen["sample host"])
        self.assertIn("EV coverage scripts/vendrik 99 0 4 0 100%", seen["failing host"])


# check looked at and called once the suite has run (its exit request
# returns, so the import completes): what introspection gives of it, its
# calls as a method and by a copy of its code, its lines profiled as
# line_profiler does (local LINE events on its code), and its defaults and
# code set by the host. The module's own texts (its doc, the names of its
# file and function) are shown as the script's.
AFTER_THE_RUN = NAMES + """
import sys
sys.exit = lambda code: None
def _done():
    import inspect, os, types
    V = sys.modules['scripts.vendrik']
    c = V.check
    code = c.__code__
    _out('kind', inspect.isfunction(c), inspect.isbuiltin(c), type(c).__name__)
    _out('signature', inspect.signature(c))
    _out('code', _name(code), os.path.basename(code.co_filename).removesuffix('.py'),
         code.co_firstlineno, code.co_argcount, code.co_varnames[:code.co_argcount])
    _out('names', c.__name__, c.__qualname__, c.__module__, c.__defaults__, c.__kwdefaults__,
         inspect.getmodule(c).__name__)
    lines, first = inspect.getsourcelines(c)
    _out('source', first, repr(''.join(lines)))
    class Holder:
        recorded = c
        def __format__(self, spec):
            return 'a holder'
    _out('method', Holder().recorded(True), V.PASS, V.FAIL)
    _out('line hits', sorted(_hits.items()))
    c.__defaults__ = ('set by the host',)
    c('defaults', 0)
    c.__code__ = (lambda name, cond, detail='': print('other code', name, cond, detail)).__code__
    c('code', 1)
    _out('counted', V.PASS, V.FAIL)
_hits = {}
def _hit(code, line):
    _hits[line] = _hits.get(line, 0) + 1
sys.monitoring.use_tool_id(2, 'lines')
sys.monitoring.register_callback(2, sys.monitoring.events.LINE, _hit)
"""
PROFILE_CHECK = ("import sys\n"
                 "sys.monitoring.set_local_events(2, V.check.__code__, sys.monitoring.events.LINE)\n")


class CheckAsAFunction(SameRun):
    maxDiff = None

    def test_introspection_calls_and_line_profile(self):
        hosts = prepare_both(self, [lambda host: host.inject(PROFILE_CHECK)])
        module, script = run_prepared(hosts, AFTER_THE_RUN + IMPORT, then_import=False)
        self.assertSameRun(module, script)
        shown = events(module)
        self.assertEqual(shown, events(script))
        self.assertIn("EV kind True False function", shown)
        self.assertIn("EV signature (name, cond, detail='')", shown)
        self.assertIn("EV code scripts.vendrik.check vendrik 44 3 ('name', 'cond', 'detail')", shown)
        # the suite's 36 calls and the one as a method
        self.assertIn("EV line hits [(46, 37), (47, 37), (48, 37)]", shown)
        self.assertIn("EV counted 37 1", shown)
        self.assertEqual(module.lines[-3:], ["  ✓ a holder", "  ✗ defaults set by the host",
                                             "other code code 1 set by the host"])

    def test_defaults_set_during_the_run(self):
        # C5 fails (check's two arguments): its detail is the default the
        # host set at section A's import
        hosts = prepare_both(self, [edit("core/llm.py", '"no channel available",', '"gone",'),
                                    lambda host: host.inject("V.check.__defaults__ = ('set',)\n")])
        module, script = run_prepared(hosts)
        self.assertSameRun(module, script)
        self.assertIn("  ✗ C5 core/llm.py is_gateway_down 补 no available channel set", module.lines)


if __name__ == "__main__":
    unittest.main()
