"""Fault injection: every interpreter call the module makes failed once, and
allocation failures spread over whole runs. No run may crash; each ends with
its exception and the entry of the statement that was running, or with a
report whose lines are intact."""

import ast
import json
import os
import re
import sys
import unittest
from pathlib import Path

from script_lines import CHECK_STATEMENTS, SUITE_STATEMENTS
from support import CHECK, DEBUG, SUITE, Host, full_report, module_in, run_code


# Every statement of the suite body that can fail, by its script line.
STATEMENT_LINES = set(SUITE_STATEMENTS)
CHECK_LINES = set(CHECK_STATEMENTS)
LOOP_LINES = {169, 172, 173, 174, 175}
# the whole report of the sample host, as printed
REPORT = "\n".join(full_report()) + "\n"

# One run of the suite with its k-th module call failed.
ONCE = r"""
import contextlib, gc, io, json, os, sys, traceback, warnings
warnings.simplefilter("ignore", ResourceWarning)  # a file whose open is failed after the fact
root = os.getcwd()
sys.path.insert(0, root)
debug = hasattr(sys, "gettotalrefcount")

def once(k):
    os.environ["VENDRIK_FAIL_AT"] = str(k)
    path = len(sys.path)
    out = io.StringIO()
    result = {"k": k}
    try:
        with contextlib.redirect_stdout(out):
            import scripts.vendrik
        result["end"] = "completed"
        result["test"] = repr(scripts.vendrik.__test__)
    except BaseException as e:
        result["end"] = type(e).__name__
        result["code"] = getattr(e, "code", None)
        shown = [f for f in traceback.extract_tb(e.__traceback__)
                 if f.filename == "scripts/vendrik"]
        result["entries"] = [[f.name, f.lineno] for f in shown]
        result["spans"] = [[f.lineno, f.colno, f.end_lineno, f.end_colno] for f in shown]
    result["stdout"] = out.getvalue()
    del sys.path[0:len(sys.path) - path]
    sys.modules.pop("scripts.vendrik", None)
    return result
"""

# One process runs the suite once per k.
SWEEP = ONCE + r"""
def measured(k):
    gc.collect()
    before = sys.gettotalrefcount() if debug else 0
    # held as one text while counting, so the record's own size is not counted
    result = json.dumps(once(k))
    gc.collect()
    refs = (sys.gettotalrefcount() if debug else 0) - before
    return {**json.loads(result), "refs": refs}

unfailed = once(0)
unfailed.pop("k")
gc.freeze()  # collections below look at what the runs make, not at all that is loaded
# every call of one run in this process, up to the first k a run does not reach
results = []
while len(results) < 5000:  # a run's calls are far fewer: past that, the runs never end alike
    result = measured(len(results) + 1)
    if {**result, "k": None, "refs": None} == {**unfailed, "k": None, "refs": None}:
        break
    results.append(result)
normal = [measured(0)["refs"] for _ in range(20)]
sys.__stdout__.write(json.dumps({"results": results, "normal": normal, "unfailed": unfailed}))
"""

# The runs of a host whose exit request returns, one fork per k: a completed
# run stays recorded, so the next import in that process would not run.
EXIT_RETURNS = ONCE + r"""
sys.exit = lambda code: None

def forked(k):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        result = once(k)
        os.write(w, json.dumps(result).encode())
        os._exit(0)
    os.close(w)
    chunks = []
    while chunk := os.read(r, 1 << 16):
        chunks.append(chunk)
    os.close(r)
    os.waitpid(pid, 0)
    return json.loads(b"".join(chunks))

# the first k a run does not reach, by bisection; then the last calls of a run
unfailed = {**forked(0), "k": None}
low, high = 1, 1 << 14
while low < high:
    middle = (low + high) // 2
    if {**forked(middle), "k": None} == unfailed:
        high = middle
    else:
        low = middle + 1
sys.__stdout__.write(json.dumps([forked(k) for k in range(low - 8, low + 1)]))
"""


# A host whose trace function, at the start of the suite's frame, runs the
# body's code in a frame of its own until the host's sys.path.insert fails
# there (line 39). That frame has stepped the first statements, so the
# suite's frame ends before its task: the rest runs at once with no frame
# (lines 41 and 44, then the tasks of section A and its banner), until
# its first call, at line 54, has no frame to make it. Every module call of
# the run failed in turn; with INSIDE_CHECK, each run is imported by the
# first write of a call of check that an earlier run bound, so that the
# thread runs that call's frame all along.
FRAME_ENDED = r"""
class _Path(list):
    fail = False
    def insert(self, i, x):
        if _Path.fail:
            _Path.fail = False
            raise LookupError("the host's frame ends here")
        return list.insert(self, i, x)
sys.path = _Path(sys.path)
ended = []
suite_globals = []

def _started(frame, event, arg):
    if event == "call" and frame.f_code.co_filename == "scripts/vendrik":
        sys.settrace(None)
        suite_globals.append(frame.f_globals)
        _Path.fail = True
        try:
            exec(frame.f_code, frame.f_globals)
        except LookupError:
            ended.append(True)  # the host's frame ended as planned
    return None

def run(k):
    ended.clear()
    sys.settrace(_started)
    result = once(k)
    sys.settrace(None)
    return {**result, "ended": bool(ended)}

class _Out:
    def __init__(self, k):
        self.k, self.run, self.text = k, None, []
    def write(self, text):
        if self.run is None:
            self.run = run(self.k)
        self.text.append(text)
        return len(text)
    def flush(self):
        pass

def in_a_check(k):
    out = sys.stdout = _Out(k)
    try:
        earlier_check("outer", True)
        outer = "completed"
    except BaseException as e:
        outer = type(e).__name__
    sys.stdout = sys.__stdout__
    return {**out.run, "outer": outer, "outer printed": "".join(out.text)}

if INSIDE_CHECK:
    run(0)
    earlier_check = suite_globals[-1]["check"]
sweep = in_a_check if INSIDE_CHECK else run
unfailed = sweep(0)
results = []
while len(results) < 5000:
    result = sweep(len(results) + 1)
    if {**result, "k": None} == {**unfailed, "k": None}:
        break
    results.append(result)
sys.__stdout__.write(json.dumps({"results": results, "unfailed": unfailed}))
"""


# The statements whose calls the frame makes itself, every value they take
# a constant: print with a constant text or none, the sources' reads.
FRAME_CALLS_ONLY = {54, 55, 56, 101, 102, 103, 104, 140, 141, 142, 143, 144, 152, 156, 161, 164,
                    165, 166, 167, 182, 183, 185}


class ModuleCallSweep(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        module = module_in("debug-faults" if DEBUG else "faults")
        if module is None:
            self.skipTest("the fault-injection variant is not built")
        self.host = Host(module)
        self.addCleanup(self.host.close)

    def test_every_call_failed_once(self):
        lines_seen = self.sweep()
        # a fault in the except block of the compile step needs a file that
        # does not compile
        self.host.remove("web/api_server.py")
        lines_seen |= self.sweep()
        # every statement's failure was reached by some call; those inside
        # the compile step's guard are caught by it. Most calls are the
        # frame's own: a statement that only hands it constants has no
        # module call to fail (some fail all the same, at a task's frame)
        self.assertEqual(STATEMENT_LINES - lines_seen - FRAME_CALLS_ONLY, {172, 173})

    def test_calls_after_an_exit_request_that_returns(self):
        # the run goes on past line 186 and binds __test__, reported at line 1
        done = run_code(EXIT_RETURNS, self.host.root, timeout=600)
        self.assertEqual(done.status, 0, done.stderr[-3000:])
        runs = json.loads(done.stdout)
        ends = [(r["end"], [tuple(e) for e in r.get("entries", [])]) for r in runs[-4:]]
        self.assertEqual(ends, [("MemoryError", [(SUITE, 186)]), ("MemoryError", [(SUITE, 1)]),
                                ("MemoryError", [(SUITE, 1)]), ("completed", [])])
        self.assertEqual(runs[-1]["test"], "{}")
        for r in runs:
            with self.subTest(k=r["k"]):
                self.assertTrue(REPORT.startswith(r["stdout"]), r)
        self.assertEqual([r["stdout"] for r in runs[-4:]], [REPORT] * 4)

    def test_calls_after_the_frame_ended(self):
        # with no frame to say where it stands, a failure of the rest is
        # that of the statement it runs, a task's frame that cannot be had
        # too: never a task skipped, nor a failure charged to the run of
        # another frame of the thread
        for inside_check in (False, True):
            with self.subTest(inside_check=inside_check):
                self.frame_ended(inside_check)

    def frame_ended(self, inside_check):
        done = run_code(ONCE + f"INSIDE_CHECK = {inside_check}\n" + FRAME_ENDED, self.host.root,
                        timeout=600)
        self.assertEqual(done.status, 0, done.stderr[-3000:])
        sweep = json.loads(done.stdout)
        unfailed = sweep["unfailed"]
        self.assertEqual((unfailed["end"], unfailed["entries"], unfailed["ended"]),
                         ("SystemError", [[SUITE, 54]], True))
        ran = {"end": unfailed["end"], "entries": unfailed["entries"]}
        rest = []
        for r in sweep["results"]:
            with self.subTest(k=r["k"]):
                if inside_check and {"end": r["end"], "entries": r["entries"]} == ran:
                    # the run ended as it does unfailed: a call of the outer
                    # check's after it was failed, and fails that check
                    self.assertEqual(r["outer"], "MemoryError", r)
                    continue
                self.assertEqual((r["end"], r["stdout"]), ("MemoryError", ""), r)
                if inside_check:
                    self.assertEqual((r["outer"], r["outer printed"]),
                                     ("completed", "  ✓ outer\n"), r)
                if r["ended"]:
                    self.assertEqual(len(r["entries"]), 1, r)
                    self.assertEqual(r["entries"][0][0], SUITE)
                    rest.append(r)
        self.assertGreater(len(rest), 3)
        # the frame's own end, at the last site it reached (39), then each
        # statement the rest ran before line 54, in order, ending at the
        # tasks of section A, which fail line 44 at the span its def's own
        # calls fail at
        lines = [r["entries"][0][1] for r in rest]
        self.assertEqual(sorted(set(lines)), [39, 41, 44])
        self.assertEqual(lines, sorted(lines))
        self.assertEqual(rest[-1]["spans"], rest[lines.index(44)]["spans"])

    def sweep(self):
        done = run_code(SWEEP, self.host.root, timeout=1800)
        self.assertEqual(done.status, 0, done.stderr[-3000:])
        self.assertNotIn("Fatal Python error", done.stderr)
        sweep = json.loads(done.stdout)
        self.assertGreater(len(sweep["results"]), 500)
        self.assertLess(len(sweep["results"]), 5000, "no k past a run's last call")
        host = "a file missing" if not self.host.path("web/api_server.py").exists() else "sample"
        sys.stderr.write(f"figure: module calls failed one by one ({host} host): "
                         f"{len(sweep['results'])}\n")
        missing = not self.host.path("web/api_server.py").exists()
        report = sweep["unfailed"]["stdout"]
        if not missing:
            self.assertEqual(report, REPORT)
        lines_seen = set()
        printed_at = {}  # suite line -> what the runs that ended there had printed
        entered = None  # the first run that ended with an entry
        for r in sweep["results"]:
            with self.subTest(k=r["k"]):
                entries = [tuple(e) for e in r.get("entries", [])]
                if r["end"] == "SystemExit":
                    # caught by section D's guard: one compile check failed, then a whole report
                    self.assertEqual(r["code"], 1)
                    self.assertEqual(entries, [(SUITE, 186)])
                    failed = [l for l in r["stdout"].split("\n") if l.startswith("  ✗ ")]
                    self.assertIn(len(failed), (1, 1 + missing), r["stdout"])
                    for line in failed:
                        self.assertRegex(line, r"^  ✗ compile \S+ (\[Errno 2\] .*)?$")
                    continue
                self.assertEqual(r["end"], "MemoryError", r)
                # what was printed before the failure stays as it was
                self.assertTrue(report.startswith(r["stdout"]), r["stdout"])
                if not entries:
                    # create step, or exec steps 2 to 7: every later failure
                    # has its entry, a failed task's frame too
                    self.assertIsNone(entered, r)
                    continue
                entered = entered or r["k"]
                self.assertEqual(entries[0][0], SUITE)
                self.assertIn(entries[0][1], STATEMENT_LINES)
                lines_seen.add(entries[0][1])
                printed_at.setdefault(entries[0][1], set()).add(r["stdout"])
                if len(entries) > 1:
                    self.assertEqual(len(entries), 2)
                    self.assertEqual(entries[1][0], CHECK)
                    self.assertIn(entries[1][1], CHECK_LINES)
        # the entry names the statement that was running: the runs that ended
        # at one line (outside the loop of section D) printed the same, but for
        # the line that statement itself prints, when a call is failed after
        # it has done its work
        for line, outputs in printed_at.items():
            if line in LOOP_LINES:
                continue
            with self.subTest(line=line):
                shortest, *longer = sorted(outputs, key=len)
                for printed in longer:
                    extra = printed[len(shortest):]
                    self.assertTrue(printed.startswith(shortest) and extra.count("\n") == 1,
                                    (line, extra))
        if DEBUG:
            # The interpreter's own caches move the total by a few references a
            # run either way, so this catches what a lost frame, module, file or
            # constant would leave, not a single reference.
            faulted = [r["refs"] for r in sweep["results"]]
            normal = sweep["normal"]
            self.assertLessEqual(sum(faulted) / len(faulted), sum(normal) / len(normal) + 2)
            self.assertLessEqual(max(faulted), max(normal) + 20)
        return lines_seen


# Allocation failures from the interpreter itself, one allocation at a time.
# One run per position k, each a fork of a process that has imported the
# standard and host modules a run imports: the interpreter itself can crash
# when an allocation fails while it creates a class (seen in PyType_Ready,
# importing a standard module), so failures start only with the module's own
# steps. Each run fails its k-th allocation from there and ends through the
# interpreter's own finalisation; the forking process prints every run's
# status and output.
NOMEMORY = """
import _testcapi, faulthandler, importlib.util, json, os, sys
import ast, py_compile, agents.main_agent, agents.base
spec = importlib.util.find_spec("scripts.vendrik")

def failing_allocation(k):
    try:
        _testcapi.set_nomemory(k, k + 1)
        try:
            module = importlib.util.module_from_spec(spec)
            sys.modules["scripts.vendrik"] = module
            spec.loader.exec_module(module)
        finally:
            _testcapi.remove_mem_hooks()
    except SystemExit:
        raise
    except BaseException:
        __import__("traceback").print_exc()
        raise SystemExit(1)

def read(fd):
    os.lseek(fd, 0, 0)
    chunks = []
    while chunk := os.read(fd, 1 << 16):
        chunks.append(chunk)
    os.close(fd)
    return b"".join(chunks).decode("utf-8", "backslashreplace")

results, running = {{}}, {{}}
positions = {positions!r}
while positions or running:
    if positions and len(running) < len(os.sched_getaffinity(0)):
        k = positions.pop(0)
        out, err = os.memfd_create("stdout"), os.memfd_create("stderr")
        pid = os.fork()
        if pid == 0:
            os.dup2(out, 1)
            os.dup2(err, 2)
            faulthandler.enable()  # a crash shows the Python frames that were running
            failing_allocation(k)
            raise SystemExit(0)
        running[pid] = (k, out, err)
        continue
    pid, status = os.wait()
    k, out, err = running.pop(pid)
    results[k] = [os.waitstatus_to_exitcode(status), read(out), read(err)]
sys.stdout.write(json.dumps(results))
"""


class AllocationFailures(unittest.TestCase):
    # every allocation among the first ones (the module's own steps), then a
    # stride; VENDRIK_NOMEMORY_STRIDE=1 fails every allocation of a run in turn
    FIRST = 400
    STRIDE = int(os.environ.get("VENDRIK_NOMEMORY_STRIDE", "0")) or None

    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        if os.environ.get("VENDRIK_SANITIZED"):
            self.skipTest("allocation failures are swept without the sanitizer")

    def interpreters_own_crash(self, stderr):
        """Crashes of the debug interpreter with no module call below them:
        - its eval loop jumps to its error path with no exception set when
          some instructions fail to allocate (the module's calls never get
          there: a NULL from them without an exception becomes a
          SystemError first);
        - on CPython 3.12 and 3.13, a crash while Python code the module
          called was running (the interpreter's frames above the module's
          own): their compilers and eval loops crash under allocation
          failures by themselves, in a plain compile() of a host source too;
        - CPython 3.13 drops a reference twice when the function object of a
          closure cannot be allocated, and the run dies in its last
          collection (a plain function that defines a closure is enough);
          3.12 dies the same way after a generator expression's.
          Such a run printed a MemoryError raised at the closure's line in
          host code."""
        if re.search(r"_PyEval_EvalFrameDefault: Assertion `_PyErr_Occurred\(tstate\)' failed",
                     stderr):
            return True
        if sys.version_info >= (3, 14):
            return False
        running = re.search(r"\(most recent call first\):\n((?:  File .*\n)+)", stderr)
        if running:
            # the module's own frames: those of scripts/vendrik that carry its
            # statements, under the import machinery calling its exec step
            frames = re.findall(r'^  File "([^"]*)", line \d+ in (.+)$', running.group(1), re.M)
            innermost = [name for file, name in frames if file != "scripts/vendrik"]
            return innermost[:2] != ["_call_with_frames_removed", "exec_module"]
        if not re.search(r"^MemoryError$", stderr, re.M):
            return False
        frames = re.findall(r'^  File "([^"]+)", line (\d+), in ', stderr, re.M)
        if not frames or not frames[-1][0].startswith(str(self.host.root) + os.sep):
            return False
        path, line = frames[-1]
        return any(isinstance(node, (ast.FunctionDef, ast.Lambda, ast.GeneratorExp))
                   and node.lineno == int(line)
                   for node in ast.walk(ast.parse(Path(path).read_text(encoding="utf-8"))))

    def runs_at(self, positions):
        """{k: (status, stdout, stderr)} of the runs failing allocation k."""
        done = run_code(NOMEMORY.format(positions=positions), self.host.root, timeout=1800)
        self.assertEqual(done.status, 0, done.stderr[-3000:])
        return {int(k): outcome for k, outcome in json.loads(done.stdout).items()}

    def total_allocations(self):
        # past the last allocation of a run its failure is never reached: the
        # first power of two from which runs are normal, twice over
        k = 1024
        while not all(status == 0 and stdout == REPORT
                      for status, stdout, _ in self.runs_at([k, 2 * k]).values()):
            k *= 2
            self.assertLess(k, 1 << 26, "a run never completed under allocation failures")
        return k

    def test_single_allocation_failures(self):
        total = self.total_allocations()
        stride = self.STRIDE or max(1, total // 300)
        positions = list(range(1, self.FIRST)) + list(range(self.FIRST, total, stride))
        outcomes = self.runs_at(positions)
        self.assertEqual(sorted(outcomes), positions)
        interpreters = 0
        for k, (status, stdout, stderr) in sorted(outcomes.items()):
            if status not in (0, 1) and self.interpreters_own_crash(stderr):
                interpreters += 1
                continue
            with self.subTest(k=k):
                self.assertIn(status, (0, 1), stderr[-2000:])
                self.assertNotIn("Fatal Python error", stderr)
                self.assertNotIn("Segmentation fault", stderr)
                if status == 0:
                    self.assertEqual(stdout, REPORT)
        own = (f", {interpreters} of them {Path(sys.executable).name}'s own crash"
               if interpreters else "")
        sys.stderr.write(f"figure: allocation failures, one per run: {len(positions)} points "
                         f"(every one of the first {self.FIRST - 1}, then every {stride}th "
                         f"up to {total}){own}\n")


if __name__ == "__main__":
    unittest.main()
