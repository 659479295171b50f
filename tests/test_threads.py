"""Host threads that call the suite's check, run its code or trace it while
the suite runs on the importing thread: the module against its script.

The interleaving is the interpreter's, so each case runs several times under
fixed seeds (where the host chooses its moments), and what is compared does
not depend on it: the suite's own report (the main thread's text, in order),
each thread's text against the checks it made, the counters, the whole
stderr, the exit status."""

import re
import shutil
import sys
import unittest
from pathlib import Path

from oracle import SameRun, prepare_both, run_prepared, whole_stderr
from support import DEBUG, TRACED_IMPORT, full_report, wrap_classifier

HOST_THREADS = Path(__file__).resolve().parent / "host_threads.py"
SUMMARY = re.compile(r"^(结果: )\d+( 通过 / )\d+( 失败)$", re.M)


def threads(plan):
    """The host's threads of `plan` (tests/host_threads.py), started at A1's
    classifier call; what they did written to stderr after the import."""
    import textwrap

    def setup(host):
        shutil.copy(HOST_THREADS, host.path("_threads.py"))
        wrap_classifier(host, "    import _threads\n    _threads.at_case(case)\n    return got")
        code = ("import traceback as _tb\nimport _threads\n"
                f"_threads.start({plan!r})\n"
                "try:\n" + textwrap.indent(TRACED_IMPORT, "    ") +
                "finally:\n    _threads.finish()\n")
        return {"prelude": code, "then_import": False}
    return setup


# (case, plan); every plan runs under each seed
CASES = [
    ("a thread that sleeps between checks, until A11",
     {"until": "A11", "sleep": 0.001}),
    ("a busy thread, until A11, any instruction a switch", {"until": "A11", "switch": 1e-6}),
    ("a busy thread through the whole suite", {"until": "end", "switch": 1e-5}),
    ("three threads through the whole suite, each check by keyword",
     {"until": "end", "threads": 3, "switch": 1e-5, "keywords": True}),
    ("threads whose checks all pass: the exit status is the suite's",
     {"until": "end", "threads": 2, "all_pass": True, "switch": 1e-5}),
    ("a thread that goes on after the suite has ended", {"until": "after", "switch": 1e-5}),
    ("a thread whose print raises in every third check",
     {"until": "end", "print_raises": True, "switch": 1e-5}),
    ("a thread whose check meets a PASS that cannot be added, at A6",
     {"until": "end", "threads": 0, "raise_in_check_at": 6}),
    ("an asynchronous exception in the threads at A6",
     {"until": "end", "threads": 2, "async_at": 6, "switch": 1e-5}),
    ("threading.settrace and sys.settrace, every thread traced",
     {"until": "end", "tools": ["threading.settrace"], "switch": 1e-5}),
    ("threading.setprofile and sys.setprofile",
     {"until": "end", "threads": 2, "tools": ["threading.setprofile"], "switch": 1e-5}),
    ("sys.settrace in the host's thread only", {"until": "end", "tools": ["host.settrace"]}),
    ("sys.monitoring while two threads run the suite's code",
     {"until": "end", "threads": 2, "tools": ["monitoring"], "switch": 1e-5}),
]
# the debug interpreter, some three times as slow, takes one seed of each
SEEDS = (1,) if DEBUG else (1, 2, 3)


def suite_text(stdout):
    """The suite's report with the summary's counts taken out (they hold the
    threads' checks too; the host writes what they hold beyond them)."""
    return SUMMARY.sub(r"\1#\2#\3", stdout)


# the sample host's report, as suite_text shows it
REPORT = suite_text("\n".join(full_report()) + "\n")


class HostThreads(SameRun):
    def assertSameThreadedRun(self, module, script):
        self.assertEqual(suite_text(script.stdout), suite_text(module.stdout))
        self.assertEqual(suite_text(module.stdout), REPORT)
        self.assertEqual(script.status, module.status)
        self.assertEqual(script.entries, module.entries)
        self.assertEqual(whole_stderr(script), whole_stderr(module))

    def test_threads_meet_the_suite_as_the_scripts(self):
        for case, plan in CASES:
            for seed in SEEDS:
                with self.subTest(case=case, seed=seed):
                    module, script = run_prepared(
                        prepare_both(self, [threads({**plan, "seed": seed})]))
                    self.assertSameThreadedRun(module, script)
                    self.assertNotIn("WRONG", module.stderr)
                    self.assertNotIn("SystemError", module.stderr)
                    for host_run in (module, script):
                        if "print_raises" not in plan and "async_at" not in plan:
                            self.assertIn("COUNTERS beyond the threads' 36 0\n", host_run.stderr)

    # Where the script cannot stand beside the module: its code run in a
    # frame of its own reruns the whole suite, and another interpreter
    # imports it as a plain module and runs it there.

    def test_the_suites_code_in_a_threads_own_frames(self):
        # the body's and check's code objects, taken from their frames, run
        # in frames of a host thread's own while the suite runs: they do
        # nothing there, and the run goes on untouched
        for seed in SEEDS:
            with self.subTest(seed=seed):
                (_, host, options), _ = prepare_both(self, [threads(
                    {"until": "end", "own_frames": 0.5, "switch": 1e-5, "all_pass": True,
                     "seed": seed})])
                result = host.run(**options)
                self.assertEqual(suite_text(result.stdout), REPORT, result)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.stderr.split("\n")[2:], [
                    "THREAD T0 its lines as its checks made them",
                    "OWN FRAMES RAN ['body', 'check']",
                    "COUNTERS beyond the threads' 36 0", ""], result)

    def test_another_interpreter_refused_while_the_suite_runs(self):
        (_, host, options), _ = prepare_both(self, [threads(
            {"until": "A11", "interpreters": True, "all_pass": True, "seed": 1})])
        # an interpreter of its own: a fork cannot make other interpreters
        result = host.run(**options, fresh=True)
        self.assertEqual(suite_text(result.stdout), REPORT, result)
        self.assertEqual(result.status, 0, result)
        refusals = [
            "SUB legacy ImportError: Interpreter change detected - this module can only be loaded "
            "into one interpreter per process.",
            "SUB isolated ImportError: module scripts.vendrik does not support loading in "
            "subinterpreters"]
        if sys.version_info >= (3, 14):
            refusals.append("SUB concurrent.interpreters ImportError: module scripts.vendrik "
                            "does not support loading in subinterpreters")
        for line in refusals:
            self.assertIn(line + "\n", result.stderr)
        self.assertNotIn(" loaded\n", result.stderr)


if __name__ == "__main__":
    unittest.main()
