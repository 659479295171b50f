"""scripts/vendrik, the suite as a plain script, against the module: the same
report, status, exception and script lines on every host variant, and every
line a traceback entry names holds the statement it stands for."""

import ast
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from expected import LABELS, PROBES
from oracle import (SameRun, classifier, edit, env, interpreter, prelude, prepare_both, recording, remove,
                    repair, run_both, run_prepared)
from script_lines import CHECK_STATEMENTS, SUITE_STATEMENTS
from support import BUILD, REPO, SCRIPT, SUITE, Host, cache_value, failed, full_report, module_in, span_rule
from sweep import RUN_TIMEOUT, forked_result
from variants import RECORDING_PLANS, VARIANTS, near_miss, near_misses, plan_variant


# The calls the host receives, in order, written to stderr.
LOG_CALLS = [
    classifier("    sys.stderr.write(f'CALL {text!r}\\n')\n    return got"),
    repair("    return got"),
]


def forked_plans(testcase, plans):
    """The recording host's runs of `plans` ((at, code) pairs, at a text of
    an operation's trace line, as recording() takes them), module's and
    script's, each forked at its operation from one run on each side
    (tests/host_points.py, fork_at): up to there the child is the run with
    the plan from its start, and ends as that run would. For each plan, the
    module's result and the script's, None where a run never got there."""
    assert all(at.startswith("OP ") for at, _ in plans)
    made = []
    for entry in prepare_both(testcase, [recording()]):
        directory = tempfile.mkdtemp(prefix="vendrik-forked-")
        testcase.addCleanup(shutil.rmtree, directory, True)
        run_prepared([entry], f"_points.fork_at({list(plans)!r}, {directory!r}, {RUN_TIMEOUT})\n",
                     timeout=RUN_TIMEOUT * (len(plans) + 1))
        made.append((directory, entry))
    return [[forked_result(host, number) for host in made] for number in range(len(plans))]


class ScriptAgainstModule(SameRun):
    def test_every_variant_runs_alike(self):
        outcomes = set()
        # the rebindings of the recording host, forked at their operations from one run
        plans = {plan_variant(at, code): (at, code) for at, code in RECORDING_PLANS}
        results = dict(zip(plans, forked_plans(self, list(plans.values()))))
        for name, setups in VARIANTS:
            with self.subTest(variant=name):
                if name in plans:
                    module, script = results[name]
                    self.assertIsNotNone(module, "the module's run never made the rebinding")
                    self.assertIsNotNone(script, "the script's run never made the rebinding")
                    self.assertIn(f"OP plan {plans[name][1]}", script.stderr)
                else:
                    module, script = run_both(self, setups)
                self.assertSameRun(module, script)
                # each rebinding of the recording host happened where it was meant to
                self.assertNotIn("OP plan never ran", module.stderr)
                outcomes.add(module.exception.split(":")[0])
        # the table reaches failures of many kinds, not only whole reports
        self.assertGreaterEqual(len(outcomes), 10, outcomes)

    def test_near_miss_of_every_probe(self):
        # each probe text, one character short at either end, fails its case
        for case, rel, probe, near in near_misses():
            with self.subTest(probe=probe, near=near):
                module, script = run_both(self, [near_miss(rel, probe, near)])
                self.assertSameRun(module, script)
                self.assertIn(failed(LABELS[case]), module.lines)

    def test_default_encoding_warned_once(self):
        # only package.json is opened without an encoding, at line 177
        module, script = run_both(self, [interpreter("-X", "warn_default_encoding")])
        self.assertEqual(script.stdout, module.stdout)
        self.assertEqual(module.lines, full_report())
        self.assertEqual((script.status, script.entries), (module.status, module.entries))
        for result in (module, script):
            self.assertEqual(result.stderr.count("EncodingWarning: 'encoding' argument not specified"), 1)
        self.assertIn("HOST/scripts/vendrik.py:177: EncodingWarning", script.stderr)
        self.assertRegex(module.stderr, r"(?m)^scripts/vendrik:177: EncodingWarning")

    def test_host_receives_the_same_calls(self):
        module, script = run_both(self, LOG_CALLS)
        self.assertEqual(script.calls, module.calls)
        self.assertEqual(len(module.calls), 11 + 13)
        self.assertEqual(module.lines, full_report())

    # Where the two differ on purpose: the module's side.

    def test_from_import_wording(self):
        # the module names only the missing name; the interpreter adds its module and path
        cases = [("agents/main_agent.py", "class MainAgent(", "class OtherAgent(",
                  "MainAgent", "agents.main_agent", 57),
                 ("agents/base.py", "def _repair_json_args(raw)", "def _repair_other(raw)",
                  "_repair_json_args", "agents.base", 105)]
        for rel, old, new, name, module_name, line in cases:
            with self.subTest(name=name):
                module, script = run_both(self, [edit(rel, old, new)])
                self.assertEqual(module.exception, f"ImportError: cannot import name {name}")
                # (the traceback may add a suggestion of its own)
                self.assertTrue(script.exception.startswith(
                    f"ImportError: cannot import name {name!r} from {module_name!r} (HOST/{rel})"),
                    script.exception)
                self.assertEqual(module.entries, [(SUITE, line)])
                self.assertEqual(script.entries, module.entries)
                self.assertEqual(script.stdout, module.stdout)

    def test_print_and_open_bound_before_the_suite(self):
        # a host that replaces the builtins mid-run: the script follows it
        swap = lambda host: host.inject(
            "import builtins\nbuiltins.print = lambda *a: None\n"
            "builtins.open = lambda *a, **k: (_ for _ in ()).throw(OSError('no open'))\n")
        module, script = run_both(self, [swap])
        self.assertEqual(module.lines, full_report())
        self.assertEqual(module.status, 0)
        self.assertEqual(script.exception, "OSError: no open")
        self.assertEqual(script.entries, [(SUITE, 144)])

    def test_files_closed_at_once(self):
        # the script leaves its files to the collector, which -X dev reports
        module, script = run_both(self, [lambda host: {"args": ("-X", "dev")}])
        self.assertEqual(module.lines, full_report())
        self.assertNotIn("ResourceWarning", module.stderr)
        self.assertEqual(script.stdout, module.stdout)
        self.assertEqual(script.stderr.count("ResourceWarning: unclosed file"), 5, script)

    def test_version_warning(self):
        # the script has no build version to compare; the module warns
        other = module_in("other-minor")
        if other is None:
            self.skipTest("the other-minor variant is not built")
        host = Host(other)
        self.addCleanup(host.close)
        module = host.run(args=("-W", "error::RuntimeWarning"), fresh=True)
        self.assertEqual(module.stdout, "")
        self.assertTrue(module.exception.startswith("RuntimeWarning: compile time Python"))
        script_host = Host(script=True)
        self.addCleanup(script_host.close)
        script = script_host.run(args=("-W", "error::RuntimeWarning"))
        self.assertEqual(script.lines, full_report())


# The host's and the suite's imports that the process has made, at its end.
MODULES_AT_EXIT = prelude(
    "import atexit as _atexit, sys as _sys\n"
    "_atexit.register(lambda: _sys.__stderr__.write('MODULES ' + ' '.join(sorted(\n"
    "    n for n in _sys.modules if n.split('.')[0] in ('ast', 'py_compile', 'agents', 'core')))"
    " + '\\n'))\n")
# 3.15's lazy imports, each way a user can ask for them, and a filter that
# keeps one host module eager
LAZY_MODES = [
    ("default", []),
    ("-X lazy_imports=all", [interpreter("-X", "lazy_imports=all")]),
    ("PYTHON_LAZY_IMPORTS=all", [env(PYTHON_LAZY_IMPORTS="all")]),
    ("set_lazy_imports('all')", [prelude("import sys\nsys.set_lazy_imports('all')\n")]),
    ("all, agents.base kept eager", [prelude(
        "import sys\nsys.set_lazy_imports('all')\n"
        "sys.set_lazy_imports_filter(lambda importer, name, fromlist: name != 'agents.base')\n")]),
]
LAZY_HOSTS = [
    ("sample host", []),
    ("no agents/main_agent.py", [remove("agents/main_agent.py")]),
    ("no agents/base.py", [remove("agents/base.py")]),
    ("a classifier that raises", [classifier("    raise KeyError(case)")]),
]
# What the suite's globals hold when the process ends, as a host's exit
# hook sees them (the dictionary taken at the suite's first import of a host
# module): each name from ast on, with its value's type and what names it; a
# lazy import as it is. check is the module's own function on purpose.
LAZY_GLOBALS_AT_EXIT = prelude(
    "import atexit as _atexit, sys as _sys\n"
    "class _Holds:\n"
    "    held = []\n"
    "    def find_spec(self, name, path=None, target=None):\n"
    "        suite = _sys.modules.get('scripts.vendrik')\n"
    "        if suite is not None and not _Holds.held: _Holds.held.append(vars(suite))\n"
    "_sys.meta_path.insert(0, _Holds())\n"
    "def _shown(name, value):\n"
    "    kind = type(value).__name__\n"
    "    if name == 'check': return name\n"
    "    if kind in ('lazy_import', 'int', 'str', 'list', 'dict', 'tuple'):\n"
    "        return f'{name}:{kind}:{value!r:.40}'\n"
    "    return f'{name}:{kind}:{getattr(value, \"__qualname__\", getattr(value, \"__name__\", \"-\"))}'\n"
    "def _globals_at_exit():\n"
    "    for held in _Holds.held:\n"
    "        names = [n for n in held if n not in ('__warningregistry__', '__test__')]\n"
    "        _sys.__stderr__.write('GLOBALS ' + ' '.join(_shown(n, held[n])\n"
    "                              for n in names[names.index('ast'):]) + '\\n')\n"
    "_atexit.register(_globals_at_exit)\n")
# where a lazy import's note names the frame that declared it: the
# script's code is <module>, the module's frame the suite's function
DECLARED_IN = re.compile(r"declared in <module> at")
IMPORT_TIMES = re.compile(r"^import time: +\d+ \| +\d+ \|", re.M)


@unittest.skipUnless(hasattr(sys, "set_lazy_imports"), "lazy imports are 3.15's")
class LazyImports(SameRun):
    """The suite's imports follow the interpreter's lazy-import mode and
    filter as the script's do: the same bindings, resolution at the script's
    line of first use, the same chained errors, the same modules imported."""

    def assertSameLazyRun(self, setups):
        module, script = run_both(self, [*setups, MODULES_AT_EXIT])
        for r in (module, script):
            r.stderr = IMPORT_TIMES.sub("import time: N | N |", r.stderr)
        script.stderr = DECLARED_IN.sub(f"declared in {SUITE} at", script.stderr)
        self.assertSameRun(module, script)
        self.assertIn("MODULES ", module.stderr)
        return module

    def test_every_mode_on_failing_hosts(self):
        for mode, setups in LAZY_MODES:
            for host, changes in LAZY_HOSTS:
                with self.subTest(mode=mode, host=host):
                    module = self.assertSameLazyRun([*changes, *setups, LAZY_GLOBALS_AT_EXIT])
                    self.assertIn("GLOBALS ast:", module.stderr)
                    if host == "no agents/main_agent.py" and mode != "default":
                        # the error at its first use, line 59, chained from the import
                        self.assertIn("lazy import of 'agents.main_agent.MainAgent' raised an "
                                      "exception during resolution", module.stderr)
                        self.assertEqual(module.entries[-1][1], 59, module.entries)

    def test_import_time_tree(self):
        module = self.assertSameLazyRun([interpreter("-X", "lazy_imports=all", "-X", "importtime")])
        self.assertIn("import time: N | N |   agents.main_agent", module.stderr)
        # the script never uses ast: it is never imported
        self.assertNotIn("|   ast\n", module.stderr)


class EntriesPointAtStatements(unittest.TestCase):
    def setUp(self):
        self.text = SCRIPT.read_text(encoding="utf-8")
        self.lines = self.text.split("\n")

    def test_every_named_line_holds_its_statement(self):
        for table in (SUITE_STATEMENTS, CHECK_STATEMENTS):
            for line, statement in table.items():
                with self.subTest(line=line):
                    # spacing aside: a statement re-spaced is still the one named
                    self.assertTrue("".join(self.lines[line - 1].split()).startswith(
                        "".join(statement.split())), self.lines[line - 1])

    def test_lines_are_those_of_the_statements_python_sees(self):
        # every statement the table names starts a statement of the parsed
        # script, and check sits at 44 with its body inside
        tree = ast.parse(self.text, filename="scripts/vendrik")
        starts = {node.lineno for node in ast.walk(tree)
                  if isinstance(node, (ast.stmt, ast.excepthandler))}
        check = next(node for node in tree.body if isinstance(node, ast.FunctionDef))
        self.assertEqual((check.name, check.lineno), ("check", 44))
        inside = {node.lineno for node in ast.walk(check) if isinstance(node, ast.stmt)}
        self.assertLessEqual(set(CHECK_STATEMENTS), inside)
        # an argument line of a multi-line check call is not a statement start
        arguments = {68, 72, 91, 147, 150, 154, 158}
        self.assertLessEqual(set(SUITE_STATEMENTS) - arguments - {1}, starts)
        self.assertEqual(len(self.lines), 187)  # 186 lines and the final line feed

    def test_probe_texts_are_the_modules(self):
        # the tests' list of probe texts is the module's, text for text
        header = (REPO / "scripts" / "texts.hpp").read_text(encoding="utf-8")
        texts = [ast.literal_eval(f'"{text}"') for text in
                 re.findall(r'X\(probe_\w+, "((?:[^"\\]|\\.)*)"\)', header)]
        self.assertEqual(len(texts), 11)
        self.assertEqual(sorted(texts), sorted(probe for _, _, probe in PROBES))
        for _, _, probe in PROBES:
            self.assertIn(probe, self.text)

    def test_every_span_is_the_scripts(self):
        # the build's table of where the module's operations stand is the
        # position this interpreter's compiler gives each named instruction
        # of the script, however the build's own interpreter read it
        header = (BUILD / "generated" / "spans.hpp").read_text(encoding="utf-8")
        spans = {name: tuple(map(int, numbers)) for name, *numbers in re.findall(
            r"X\((l\d+_\w+), (\d+), (\d+), (\d+), (\d+)\)", header)}
        self.assertGreater(len(spans), 400)
        script = compile(self.text, "scripts/vendrik", "exec")
        here = span_rule().script_positions(script)
        # every span the module's sources name, and every line's first event
        sources = "".join(path.read_text(encoding="utf-8")
                          for path in sorted((REPO / "scripts").glob("*.[ch]pp")))
        used = set(re.findall(r"\bsp::(l\d+_\w+)", sources)) | {
            name for name in spans if re.fullmatch(r"l\d+_start", name)}
        self.assertEqual({name: spans[name] for name in used},
                         {name: here.get(name) for name in used})
        # the whole table where this interpreter is the build's own (another
        # patch release of the version, 3.13.0's, compiles a few
        # instructions the module does not name otherwise)
        if os.path.realpath(sys.executable) == os.path.realpath(cache_value("Python_EXECUTABLE")):
            self.assertEqual(spans, here)


    def test_every_position_of_the_modules_codes_is_the_scripts(self):
        # each location the module's carrying codes give an instruction is
        # where an instruction of the script stands: whatever the build's
        # reading of the script named it, its numbers are the script's
        host = Host()
        self.addCleanup(host.close)
        result = host.run(
            "import sys\nsys.exit = lambda code: None\nseen = {}\n"
            "def look(frame, event, arg):\n"
            "    if frame.f_code.co_filename == 'scripts/vendrik':\n"
            "        seen[frame.f_code.co_name] = sorted(\n"
            "            {p for p in frame.f_code.co_positions() if p[0] is not None})\n"
            "sys.setprofile(look)\nimport scripts.vendrik\nsys.setprofile(None)\n"
            "sys.stderr.write('POSITIONS ' + repr(seen) + '\\n')\n", then_import=False)
        shown = next(l for l in result.stderr.split("\n") if l.startswith("POSITIONS "))
        codes = ast.literal_eval(shown[len("POSITIONS "):])
        self.assertEqual(set(codes), {"init scripts.vendrik", "scripts.vendrik.check"})
        script = compile(self.text, "scripts/vendrik", "exec")
        positions = {p for c in (script, *[k for k in script.co_consts if hasattr(k, "co_code")])
                     for p in c.co_positions() if p[0] is not None}
        for name, located in codes.items():
            with self.subTest(code=name):
                self.assertGreater(len(located), 100 if name.startswith("init") else 5)
                self.assertLessEqual(set(located), positions)

    def test_docstring_is_the_modules(self):
        host = Host()
        self.addCleanup(host.close)
        result = host.run("import sys\nsys.exit = lambda code: None\n"
                          "import scripts.vendrik\n"
                          "sys.stderr.write('DOC ' + repr(scripts.vendrik.__doc__) + '\\n')\n",
                          then_import=False)
        doc = next(l for l in result.stderr.split("\n") if l.startswith("DOC "))[4:]
        self.assertEqual(ast.literal_eval(doc), ast.get_docstring(ast.parse(self.text), clean=False))


class TracebackShowsTheLine(unittest.TestCase):
    """An installed host: the interpreter prints the statement under each entry."""

    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        done = subprocess.run([str(REPO / "tools" / "install.sh"), str(self.host.root), str(BUILD)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(self.host.path("scripts/vendrik").is_file())

    def test_suite_entry(self):
        self.host.edit("agents/base.py", "def _repair_json_args(raw)", "def _repair_other(raw)")
        result = self.host.run(traced=False)
        self.assertIn('  File "scripts/vendrik", line 105, in init scripts.vendrik\n'
                      "    from agents.base import _repair_json_args as R\n"
                      "ImportError: cannot import name _repair_json_args\n", result.stderr)

    def test_check_entry(self):
        # the repair function's first call spoils PASS, so B1's check fails inside
        self.host.append("agents/base.py", """
import sys
_ORIGINAL = _repair_json_args
def _repair_json_args(raw):
    sys.modules['scripts.vendrik'].PASS = 'x'
    return _ORIGINAL(raw)
""")
        result = self.host.run(traced=False)
        # 3.12's printer draws no carets under a span that is the whole line
        carets = "    ~~~~~" + "^" * 74 + "\n" if sys.version_info >= (3, 13) else ""
        self.assertIn('  File "scripts/vendrik", line 107, in init scripts.vendrik\n'
                      '    check("B1 完好 JSON 不变", R(\'{"command": "ls -la"}\') == '
                      '{"command": "ls -la"})\n' + carets +
                      '  File "scripts/vendrik", line 47, in scripts.vendrik.check\n'
                      "    PASS += 1\n", result.stderr)

    def test_without_the_script_no_line_is_shown(self):
        self.host.remove("scripts/vendrik")
        self.host.edit("agents/base.py", "def _repair_json_args(raw)", "def _repair_other(raw)")
        result = self.host.run(traced=False)
        self.assertIn('  File "scripts/vendrik", line 105, in init scripts.vendrik\n'
                      "ImportError: cannot import name _repair_json_args\n", result.stderr)


if __name__ == "__main__":
    unittest.main()