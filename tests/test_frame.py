"""Module entry and lifecycle: guards, the version warning, the opening
statements, name lookup and imports, failure entries, repeated runs."""

import ast
import dis
import sys
import unittest

from expected import LABELS
from support import (COMPILED, INTERPRETERS, SCRIPT, Host, HostCase, SUITE, banner, failed,
                     full_report, inline_caches, module_in, section, wrap_classifier)


# A spec whose origin is the module path for the loader and None afterwards.
ORIGIN_NONE = """
import glob, importlib.machinery as m, importlib.util as u, os, sys
sys.path.insert(0, os.getcwd())
path = glob.glob('scripts/vendrik*.so')[0]
class Spec(m.ModuleSpec):
    reads = 0
    @property
    def origin(self):
        Spec.reads += 1
        # the loader's reads (3.12's reads it twice), then None for the module
        return path if Spec.reads <= (2 if sys.version_info < (3, 13) else 1) else None
    @origin.setter
    def origin(self, v):
        pass
spec = Spec('scripts.vendrik', m.ExtensionFileLoader('scripts.vendrik', path))
mod = u.module_from_spec(spec)
sys.stderr.write(f'FILE={mod.__file__!r}\\n')
sys.modules['scripts.vendrik'] = mod
"""


class Lifecycle(HostCase):
    def test_definition_attributes(self):
        # sys.exit returning lets the import complete, so the module stays to be looked at
        prelude = "import sys\nsys.exit = lambda code: None\n"
        probe = """
import sys, importlib.machinery
m = sys.modules['scripts.vendrik']
doc = m.__doc__
print('DOC', doc.split('\\n')[0], doc.count('\\n'), doc.endswith('\\n'), file=sys.stderr)
print('ATTRS', m.__name__, m.__package__, hasattr(m, '__path__'),
      type(m.__loader__).__name__, m.__file__.endswith('.so'), m.__builtins__ is __builtins__, file=sys.stderr)
c = m.check
print('CHECK', c.__name__, c.__qualname__, c.__module__, repr(c.__doc__), file=sys.stderr)
print('TEST', m.__test__, file=sys.stderr)
"""
        result = self.host.run(prelude + "import scripts.vendrik\n" + probe, then_import=False)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.lines, full_report())
        self.assertIn("DOC vendrik — [v1.53.17] PH 检查任务失败根治验证 28 True\n", result.stderr)
        self.assertIn("ATTRS scripts.vendrik scripts False ExtensionFileLoader True True\n",
                      result.stderr)
        self.assertIn("CHECK check check scripts.vendrik \"check(name, cond, detail='')\"\n",
                      result.stderr)
        self.assertIn("TEST {}\n", result.stderr)

    def test_completed_run_is_not_started_again(self):
        prelude = "import sys\nsys.exit = lambda code: None\n"
        again = ("import importlib, sys\nfirst = sys.modules['scripts.vendrik']\n"
                 "del sys.modules['scripts.vendrik']\n"
                 "second = importlib.import_module('scripts.vendrik')\n"
                 "print('SAME', first is second, file=sys.stderr)\n")
        result = self.host.run(prelude + "import scripts.vendrik\n" + again, then_import=False)
        self.assertEqual(result.lines, full_report())
        self.assertIn("SAME True\n", result.stderr)
        self.assertEqual(result.status, 0)

    def test_repeated_import_runs_again_from_zero(self):
        prelude = """
import sys
for run in range(2):
    try:
        import scripts.vendrik
    except SystemExit as e:
        sys.stderr.write(f'EXIT {e.code}\\n')
root = sys.path[0]
sys.stderr.write(f'HEAD {sys.path[0] == sys.path[1] == root} {"scripts.vendrik" in sys.modules}\\n')
"""
        result = self.host.run(prelude, then_import=False)
        self.assertEqual(result.lines, full_report() + full_report())
        self.assertIn("EXIT 0\nEXIT 0\nHEAD True False\n", result.stderr)

    def test_exec_of_another_module_while_one_runs_is_refused(self):
        # two modules made from the spec before either runs: the second's exec
        # step, reached while the first runs its suite, is refused
        prelude = """
import builtins, importlib.util, sys
spec = importlib.util.find_spec("scripts.vendrik")
first = importlib.util.module_from_spec(spec)
builtins.SECOND, builtins.SPEC = importlib.util.module_from_spec(spec), spec
sys.modules["scripts.vendrik"] = first
try:
    spec.loader.exec_module(first)
except SystemExit as e:
    sys.stderr.write(f"EXIT {e.code}\\n")
"""
        self.host.inject(
            "try:\n    SPEC.loader.exec_module(SECOND)\nexcept RuntimeError as e:\n"
            "    entries = [f for f in __import__('traceback').extract_tb(e.__traceback__)"
            " if f.filename == 'scripts/vendrik']\n"
            "    sys.stderr.write(f'SECOND {e} {entries}\\n')\n")
        result = self.host.run(prelude, then_import=False)
        self.assertEqual(result.lines, full_report())
        self.assertIn("SECOND Module 'vendrik' has already been imported. Re-initialisation is "
                      "not supported. []\n", result.stderr)
        self.assertIn("EXIT 0", result.stderr)

    def test_nested_imports_get_the_running_module(self):
        self.host.inject(
            "import os\nsys.path.insert(0, os.path.join(os.getcwd(), 'scripts'))\n"
            "import scripts.vendrik as again\nimport vendrik as top\n"
            "sys.stderr.write(f'NESTED {again is V} {top is V} {V.PASS} {hasattr(V, \"MainAgent\")}\\n')\n"
            "sys.path.pop(0)\n")
        result = self.host.run(traced=False)
        self.assertEqual(result.lines, full_report())
        self.assertIn("NESTED True True 0 False\n", result.stderr)
        self.assertEqual(result.status, 0)

    def test_top_level_import_leaves_the_scripts_entry(self):
        prelude = """
import os, sys
sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
try:
    import vendrik
except SystemExit as e:
    m = sys.modules.get("scripts.vendrik")
    sys.stderr.write(f"EXIT {e.code} {'vendrik' in sys.modules} {m.__name__} {m.__file__ == vendrik_file}\\n")
"""
        prelude = prelude.replace("vendrik_file", "__import__('glob').glob(os.path.abspath('scripts/vendrik*.so'))[0]")
        result = self.host.run(prelude, then_import=False)
        self.assertEqual(result.lines, full_report())
        self.assertIn("EXIT 0 False vendrik True\n", result.stderr)

    # a second interpreter in a process of its own, not in a fork of one
    def test_second_interpreter_is_refused_after_the_run(self):
        prelude = INTERPRETERS + """
import sys
try:
    import scripts.vendrik
except SystemExit:
    pass
sys.stderr.write(f'SUB {_interpreter_run("legacy", "import scripts.vendrik")}\\n')
"""
        result = self.host.run(prelude, then_import=False, fresh=True)
        self.assertEqual(result.lines, full_report())
        self.assertIn("SUB ImportError: Interpreter change detected - this module can only be "
                      "loaded into one interpreter per process.\n", result.stderr)

    def test_first_interpreter_to_load_keeps_the_module(self):
        prelude = INTERPRETERS + """
import os, sys
err = _interpreter_run('legacy', 'import sys; sys.path.insert(0, %r)\\ntry:\\n    import scripts.vendrik\\nexcept SystemExit:\\n    pass' % os.getcwd())
sys.stderr.write(f'SUB {err}\\n')
try:
    import scripts.vendrik
except ImportError as e:
    sys.stderr.write(f'MAIN {e}\\n')
"""
        result = self.host.run(prelude, then_import=False, fresh=True)
        self.assertEqual(result.lines, full_report())
        self.assertIn("SUB None\nMAIN Interpreter change detected - this module can only be "
                      "loaded into one interpreter per process.\n", result.stderr)


# What host code finds of the frame that called it, written to stderr as
# "FRAME <what> <repr>": its code's instructions (caches shown), names and
# locals.
DESCRIBE_FRAME = """
import dis as _dis
def _describe(what, f):
    code = f.f_code
    # each instruction and its caches (3.12's dis shows them as CACHE
    # entries of their own)
    ops = []
    shown = {"show_caches": True} if sys.version_info < (3, 13) else {}
    for i in _dis.get_instructions(code, **shown):
        if i.opname == "CACHE":
            ops[-1] = (ops[-1][0], ops[-1][1] + 1)
        else:
            ops.append((i.opname, sum(size for _, size, _ in getattr(i, "cache_info", ()) or ())))
    # the lines of the instructions of the control flow, as tools see them
    flow = sorted((i.opname, i.positions.lineno or 0) for i in _dis.get_instructions(code)
                  if i.opname in ("PUSH_EXC_INFO", "POP_EXCEPT", "RERAISE", "JUMP_BACKWARD",
                                  "RETURN_VALUE"))
    sys.__stderr__.write("FRAME " + what + " " + repr({
        "ops": ops, "flow": flow, "consts": [type(c).__name__ for c in code.co_consts],
        "file": code.co_filename, "name": code.co_name, "qualname": code.co_qualname,
        "first": code.co_firstlineno, "line": f.f_lineno, "arguments": code.co_argcount,
        "varnames": code.co_varnames, "locals": sorted(f.f_locals),
        "locals are the globals": f.f_locals is f.f_globals,
        "globals": f.f_globals is sys.modules["scripts.vendrik"].__dict__}) + "\\n")
"""


class CarryingFrames(HostCase):
    """The frames that carry the statements, as host code finds them."""

    def frames(self, result):
        return {line.split(" ", 2)[1]: ast.literal_eval(line.split(" ", 2)[2])
                for line in result.stderr.split("\n") if line.startswith("FRAME ")}

    def test_body_and_check_frames(self):
        wrap_classifier(self.host, DESCRIBE_FRAME.replace("\n", "\n    ") +
                        "\n    if case == 1: _describe('body', sys._getframe(1))\n    return got")
        # check's frame is the caller of the stream its print writes to
        prelude = ("import sys\n" + DESCRIBE_FRAME + "class _Out:\n"
                   "    def write(self, text):\n"
                   "        if text.startswith('  ✓ A1'): _describe('check', sys._getframe(1))\n"
                   "        return sys.__stdout__.write(text)\n"
                   "    def flush(self): sys.__stdout__.flush()\n"
                   "sys.stdout = _Out()\n")
        result = self.host.run(prelude)
        self.assertEqual(result.lines, full_report())
        frames = self.frames(result)
        body, check = frames["body"], frames["check"]
        # RESUME with the caches this interpreter gives it, then call sites
        # of LOAD_CONST of the step and UNARY_NEGATIVE, the script's control
        # flow around them: every instruction with the caches this
        # interpreter gives it, and as many jumps, tests and returns of each
        # kind as the script's own code has (a loop's FOR_ITER is a test)
        resume = inline_caches("RESUME")
        script = compile(SCRIPT.read_text(encoding="utf-8"), "scripts/vendrik", "exec")
        script_check = next(c for c in script.co_consts if hasattr(c, "co_code"))

        def flow(ops):
            kinds = {"FOR_ITER": "test", "POP_JUMP_IF_FALSE": "test", "POP_JUMP_IF_TRUE": "test",
                     "JUMP_BACKWARD": "back", "RETURN_VALUE": "return", "RETURN_CONST": "return",
                     "PUSH_EXC_INFO": "handler"}
            found = [kinds[op] for op, _ in ops if op in kinds]
            return {kind: found.count(kind) for kind in set(found)}
        for f, code in ((body, script), (check, script_check)):
            ops = f["ops"]
            self.assertEqual(ops[0], ("RESUME", resume))
            for op, caches in ops:
                self.assertIn(op, {"RESUME", "LOAD_CONST", "UNARY_NEGATIVE", "POP_TOP",
                                   "POP_JUMP_IF_FALSE", "POP_JUMP_IF_TRUE", "NOT_TAKEN",
                                   "JUMP_BACKWARD", "NOP", "PUSH_EXC_INFO", "POP_EXCEPT",
                                   "RERAISE", "COPY", "RETURN_VALUE", "LOAD_FAST_CHECK", "BINARY_OP",
                                   "TO_BOOL", "UNARY_INVERT", "PUSH_NULL", "CALL",
                                   "STORE_NAME", "DELETE_NAME", "LOAD_ATTR", "CALL_KW", "SWAP",
                                   "KW_NAMES"})
                self.assertEqual(caches, inline_caches(op), op)
            script_ops = [(i.opname, 0) for i in dis.get_instructions(code)]
            self.assertEqual(flow(ops), flow(script_ops))
            # each handler's start, cleanup and re-raise, each jump back and
            # return at the script's line, or at none where the script's has none
            # (3.13's script returns with RETURN_CONST)
            self.assertEqual(f["flow"], sorted(
                (i.opname.replace("RETURN_CONST", "RETURN_VALUE"), i.positions.lineno or 0)
                for i in dis.get_instructions(code)
                if i.opname in ("PUSH_EXC_INFO", "POP_EXCEPT", "RERAISE", "JUMP_BACKWARD",
                                "RETURN_VALUE", "RETURN_CONST")))
            # the body's: the keyword names of its calls too
            self.assertEqual(f["consts"], ["step", "NoneType"] + ["tuple"] * 2 * (f is body))
            self.assertEqual(f["file"], "scripts/vendrik")
            self.assertTrue(f["globals"])
        self.assertEqual((body["name"], body["qualname"], body["first"], body["line"]),
                         (SUITE, SUITE, 1, 66))
        self.assertEqual((body["arguments"], body["varnames"]), (0, ()))
        self.assertTrue(body["locals are the globals"])
        self.assertEqual((check["name"], check["qualname"], check["first"], check["line"]),
                         ("scripts.vendrik.check", "scripts.vendrik.check", 44, 48))
        self.assertEqual((check["arguments"], check["varnames"], check["locals"]),
                         (3, ("name", "cond", "detail"), ["cond", "detail", "name"]))
        self.assertFalse(check["locals are the globals"])


# Host code that finds the suite's code objects (the body's from the
# classifier's caller, check's from the caller of its first write) and uses
# them away from their sites: the step object they hold combined with host
# values, and each code run in a frame of the host's own. Written to stderr as
# "PROBE <where> <what> -> <answer>", inside a run (at A2's classification)
# and after it.
PROBES = """
import builtins as _builtins, sys, types as _types
_codes = {}
def _probe(where):
    body, check = _codes['body'], _codes['check']
    step = body.co_consts[0]
    for what, use in (
            ('-step', lambda: -step), ('step & 5', lambda: step & 5),
            ('5 & step', lambda: 5 & step), ('~step', lambda: ~step), ('bool', lambda: bool(step)),
            ('body', lambda: exec(body, {'__builtins__': _builtins})),
            ('check passing', lambda: _types.FunctionType(check, {})('n', True, 'd')),
            ('check failing', lambda: _types.FunctionType(check, {})('n', False, 'd'))):
        try:
            answer = repr(use())
        except Exception as exc:
            answer = f'{type(exc).__name__}: {exc}'
        sys.__stderr__.write(f'PROBE {where} {what} -> {answer}\\n')
class _Out:
    def write(self, text):
        code = sys._getframe(1).f_code
        if code.co_argcount == 3:
            _codes.setdefault('check', code)
        return sys.__stdout__.write(text)
    def flush(self):
        sys.__stdout__.flush()
sys.stdout = _Out()
"""


class StepAwayFromItsSites(HostCase):
    def test_host_values_and_frames_of_its_own(self):
        wrap_classifier(self.host, "    import __main__, sys\n"
                        "    if case == 1: __main__._codes['body'] = sys._getframe(1).f_code\n"
                        "    if case == 2: __main__._probe('inside')\n"
                        "    return got")
        result = self.host.run(PROBES + "try:\n    import scripts.vendrik\nfinally:\n"
                               "    _probe('after')\n", then_import=False)
        # the run itself goes on untouched: nothing printed, counted or stepped
        self.assertEqual(result.lines, full_report())
        self.assertEqual(result.status, 0)
        kind = "'vendrik.step'"
        answers = {"-step": "False", "step & 5": "False",
                   "5 & step": f"TypeError: unsupported operand type(s) for &: 'int' and {kind}",
                   "~step": "False", "bool": "False",
                   "body": "None", "check passing": "None", "check failing": "None"}
        for where in ("inside", "after"):
            self.assertEqual([line for line in result.stderr.splitlines()
                              if line.startswith(f"PROBE {where} ")],
                             [f"PROBE {where} {what} -> {answer}" for what, answer in answers.items()])


class VersionWarning(unittest.TestCase):
    # the variant believes it was built for another supported minor version;
    # each run starts an interpreter of its own, as a user's would
    RUNNING = sys.version_info.minor
    OTHER = 14 if RUNNING == 15 else RUNNING + 1
    MESSAGE = (f"RuntimeWarning: compile time Python version 3.{OTHER} of module "
               f"'scripts.vendrik' does not match runtime version 3.{RUNNING}")

    def setUp(self):
        module = module_in("other-minor")
        if module is None:
            self.skipTest("the other-minor variant is not built")
        self.host = Host(module)
        self.addCleanup(self.host.close)

    def test_mismatch_warns_once_and_runs(self):
        result = self.host.run(traced=False, fresh=True)
        self.assertEqual(result.lines, full_report())
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr.count("RuntimeWarning"), 1, result)
        self.assertIn(self.MESSAGE, result.stderr)

    def test_warning_as_error_fails_before_output(self):
        result = self.host.run(args=("-W", "error::RuntimeWarning"), fresh=True)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.status, 1)
        self.assertEqual(result.exception, self.MESSAGE)
        self.assertEqual(result.entries, [])


class OpeningStatements(HostCase):
    def test_missing_builtin_fails_at_line_1_before_output(self):
        # print is bound first, so with both gone it is the one named
        for deleted, name in ((["print"], "print"), (["open"], "open"), (["open", "print"], "print")):
            with self.subTest(deleted=deleted):
                result = self.host.run("import builtins\n" +
                                       "".join(f"del builtins.{d}\n" for d in deleted))
                self.assertEqual(result.stdout, "")
                self.assertEnds(result, f"NameError: name '{name}' is not defined", [(SUITE, 1)])

    def test_failing_lookup_of_a_builtin_is_the_runs_failure(self):
        # a lookup that fails otherwise than by a missing name is that failure
        result = self.host.run("import builtins\ndel builtins.open\n"
                               "def _lookup(name): raise LookupError('no ' + name)\n"
                               "builtins.__getattr__ = _lookup\n")
        self.assertEqual(result.stdout, "")
        self.assertEnds(result, "LookupError: no open", [(SUITE, 1)])

    def test_print_bound_before_the_suite(self):
        # neither a module global nor a new builtin print redirects the report
        self.host.inject("V.print = None\nimport builtins\nbuiltins.print = lambda *a: None\n")
        result = self.host.run(traced=False)
        self.assertEqual(result.lines, full_report())

    def test_file_none_fails_at_line_37(self):
        result = self.host.run(ORIGIN_NONE + "spec.loader.exec_module(mod)\n", then_import=False)
        self.assertIn("FILE=None\n", result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertIn('File "scripts/vendrik", line 37, in init scripts.vendrik', result.stderr)
        self.assertTrue(result.stderr.rstrip().endswith(
            "TypeError: expected str, bytes or os.PathLike object, not NoneType"), result)

    def test_import_takes_what_the_module_table_holds(self):
        prelude = ("import json, sys, types\n"
                   "sys.modules['json'] = types.SimpleNamespace(**vars(json))\n"
                   "sys.modules['json'].load = lambda f: {'version': '1.0'}\n")
        result = self.host.run(prelude)
        self.assertEqual(result.lines, full_report({"D2": failed(LABELS["D2"], "got 1.0")}))
        self.assertEnds(result, "", [(SUITE, 186)], status=1)

    def test_failing_import_reports_its_line(self):
        # the host root heads the search path, so a host py_compile shadows the standard one
        self.host.write("py_compile.py", "raise RuntimeError('shadowed')\n")
        result = self.host.run()
        self.assertEqual(result.lines, section("A") + section("B") + section("C") + banner("D"))
        self.assertEnds(result, "RuntimeError: shadowed", [(SUITE, 168)])

    def test_opening_lines_look_up_os_and_sys_each_time(self):
        # os.chdir failing reports line 38, sys.path.insert line 39
        cases = [
            ("import os\nos.chdir = None\n", "TypeError: 'NoneType' object is not callable", 38),
            ("import sys\nclass P(list):\n    insert = None\nsys.path = P(sys.path)\n",
             "TypeError: 'NoneType' object is not callable", 39),
        ]
        for prelude, exception, line in cases:
            with self.subTest(line=line):
                result = self.host.run(prelude)
                self.assertEqual(result.stdout, "")
                self.assertEnds(result, exception, [(SUITE, line)])

    def test_name_lookup_falls_back_to_builtins(self):
        # the host classifier deletes the global C on its first call; from A2
        # on the builtin C answers "persistent" to everything
        self.host.inject("import builtins\nbuiltins.C = lambda text: (False, True, False)\n")
        self.host.edit("agents/main_agent.py", '        low = str(text).lower()\n',
                       '        low = str(text).lower()\n        V.__dict__.pop("C", None)\n')
        result = self.host.run()
        got = "got (False, True, False)"
        wrong = {case: failed(LABELS[case], got) for case in ("A5", "A6", "A8", "A9", "A11")}
        self.assertEqual(result.lines, full_report(wrong))
        self.assertEnds(result, "", [(SUITE, 186)], status=1)

    def test_globals_come_before_builtins(self):
        # builtins of the suite's names are seen only where no global stands
        result = self.host.run("import builtins\nbuiltins.check = None\nbuiltins.PASS = 100\n"
                               "builtins.ROOT = '/nowhere'\n")
        self.assertEqual(result.lines, full_report())
        self.assertEnds(result, "", [(SUITE, 186)], status=0)

    def test_names_rebound_mid_run_are_seen(self):
        # ROOT deleted during section A: every compile fails inside its guard
        self.host.inject("del V.ROOT\n")
        result = self.host.run()
        wrong = {f: failed("compile " + f, "name 'ROOT' is not defined") for f in COMPILED}
        self.assertEqual(result.lines, full_report(wrong))
        self.assertEnds(result, "", [(SUITE, 186)], status=1)


if __name__ == "__main__":
    unittest.main()
