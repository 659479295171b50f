"""Every point of a run, the module against its script: each operation the
suite performs on the recording host's values and each line event of the
suite's frames, made to fail, with the global looked up next there deleted or
rebound, and looked at by host code. The points come from one recorded run of
the script, not from a list: a run with the point machinery on
(tests/host_points.py) writes every point and the name the script's byte
code looks up next there, and each point then gets a run of the module and a
run of the script with one action at it. stdout, the whole stderr (every
operation after the point, the traceback with its carets) and what the end of
the run shows (each entry's frame: its code's first line, check's locals, and
those that the traceback module's capture_locals captures) must be
the same; so must, where the action raises or binds None, every event that a
line tracer and sys.monitoring see of the suite's frames, and the line each suite frame on the
stack at the point stands at once the run is over.

VENDRIK_POINTS_STRIDE=N takes every N-th point only (1, every point, by
default), from the VENDRIK_POINTS_OFFSET-th on; VENDRIK_POINTS_ONLY=KEY runs
one point alone."""

import re
import unittest

from expected import LABELS
from oracle import SameRun, prelude, prepare_both, recording, run_prepared
from support import failed, install_recorder
from sweep import END, FAILING, ONLY, STRIDE, forked_result, forked_runs, lookups_on_a_line, planned, points


class EveryPoint(SameRun):
    def sweep(self, setups, skip=frozenset()):
        """Every point of a run on a host with these setups, but those that
        are in `skip` (identities); the points of the run, the statuses the
        runs ended with, and the lookups (last, next) with a point between
        them and those between which the name was deleted."""
        hosts = prepare_both(self, [recording(), *setups])
        every, found, lacking, what = points(hosts)
        self.assertGreater(len(every), 300)
        # every point of the script's run is one of the module's
        self.assertEqual(lacking, set())
        # looked at, at every point: one run each
        module, script = run_prepared(hosts, "_points.look()\n" + END, then_import=False, quick_exit=True)
        # at the line events both have, the frame stands where the script's does
        at_lines = [dict(re.findall(r"^LOOKLINE (\S+) (.*)$", r.stderr, re.M))
                    for r in (module, script)]
        shared = set(at_lines[0]) & set(at_lines[1])
        self.assertGreater(len(shared), 200)
        self.assertEqual({k: at_lines[0][k] for k in shared}, {k: at_lines[1][k] for k in shared})
        self.assertEqual(set(at_lines[1]) - shared, set())
        for r in (module, script):
            r.stderr = re.sub(r"^LOOKLINE .*\n", "", r.stderr, flags=re.M)
        self.assertSameRun(module, script)
        self.assertIn("LOOK op:", module.stderr)
        statuses = set()
        actions = [(key, code) for key, code in planned(found) if what[key] not in skip]
        # Where an action raises or binds None (a call or attribute of None
        # fails there), every event tools see of the suite's frames and the
        # lines of its frames kept past the failure too. The runs of one kind
        # are forked from one run: those with the tools, and those without,
        # at an operation and at a line event (which the line tracer makes).
        kinds = {}
        for number, (key, code) in enumerate(actions):
            tools = code.startswith("raise") or code.endswith("= None")
            kinds.setdefault((tools, tools or not key.startswith("op:")), []).append(number)
        runs = {}
        for (tools, _), numbers in kinds.items():
            made = forked_runs(self, hosts, [actions[n] for n in numbers], tools)
            runs.update({n: (made, i) for i, n in enumerate(numbers)})
        for number, (key, code) in enumerate(actions):
            with self.subTest(point=key, action=code):
                made, i = runs[number]
                module, script = (forked_result(host, i) for host in made)
                self.assertIsNotNone(module, "the module's run never reached the point")
                self.assertIsNotNone(script, "the script's run never reached the point")
                self.assertIn(f"OP plan {code}", script.stderr)
                self.assertSameRun(module, script)
                statuses.add(module.status)
        around = {key: (before, after) for key, after, before in found}
        deleted = {around[key] for key, code in actions if code.startswith("V.__dict__.pop(")}
        return ({what[key] for key, _, _ in every}, statuses,
                {(before, after) for _, after, before in every}, deleted)

    def test_a_failing_host_then_the_sample_host(self):
        keys, statuses, between, deleted = self.sweep(FAILING)
        # a check that fails and one that passes, D's except branch
        self.assertIn("line:check:3:50:1", keys)
        self.assertIn("line:check:4:47:1", keys)
        self.assertIn(1, statuses)
        # the sample host: the points of its own (its A3 and D's fifth file)
        _, statuses, more_between, more_deleted = self.sweep([], skip=keys)
        self.assertIn(0, statuses)
        if STRIDE > 1 or ONLY is not None:
            return
        # Two lookups of one name on one line (line 75's r of `r == ...` and
        # of f"got {r}", say): where a host value's operation stands between
        # them, a point does on one of the hosts, and the name was deleted
        # there, so that the second lookup's NameError is the script's, at its
        # own columns.
        pairs = lookups_on_a_line()
        reached = (between | more_between) & pairs.keys()
        self.assertEqual({pair for pair, operated in pairs.items() if operated} - reached, set())
        self.assertEqual(reached - deleted - more_deleted, set())


# the host's open: its own file objects for the suite's frames, the real
# files for everyone else (the traceback printer reading the script, say)
SUITES_OPEN = ("import sys\n"
               "_open = builtins.open\n"
               "def _host_open(path, *a, **k):\n"
               "    if not sys._getframe(1).f_code.co_filename.endswith(('scripts/vendrik', 'vendrik.py')):\n"
               "        return _open(path, *a, **k)\n"
               "    return {made}(_open(path, *a, **k), path)\n"
               "builtins.open = _host_open\n")
# A host's open, in place before the import, whose file `rel` fails when it
# is closed, or (closed_at_read) already when it is read: each file's read
# and close are one function, so that the failure comes from the same host
# line either way. "raises": its close raises (also after a failed read,
# with a text of its own); "no close": it has none, and at its read a
# getattr of close fails in C, as the module's lookup does.
FILES_THAT_FAIL = {
    "raises": ("import builtins\n"
               "_AT_READ = {closed_at_read}\n"
               "class _File:\n"
               "    def __init__(self, file, path): self._file, self._path, self._turns = file, path, 0\n"
               "    def _turn(self, *args):\n"
               "        self._turns += 1\n"
               "        done = self._file.read(*args) if self._turns == 1 else self._file.close()\n"
               "        if self._path == {rel!r} and self._turns >= 2 - _AT_READ:\n"
               "            raise OSError(f'{{self._path}} cannot be closed' + '!' * (self._turns - 2 + _AT_READ))\n"
               "        return done\n"
               "    read = close = _turn\n"
               + SUITES_OPEN.format(made="_File")),
    "no close": ("import builtins, functools\n"
                 "class _Shut:\n"
                 "    def __init__(self, file, path): self._file, self._path = file, path\n"
                 "    read = property(lambda self: functools.partial(getattr, self, 'close')\n"
                 "                    if {closed_at_read} else self._file.read)\n"
                 "class _File(_Shut):\n"
                 "    read = property(lambda self: self._file.read)\n"
                 "    close = property(lambda self: self._file.close)\n"
                 + SUITES_OPEN.format(made="(_Shut if path == {rel!r} else _File)")),
}
# the line that reads each file the suite opens
READ_AT = {"agents/main_agent.py": 144, "core/llm.py": 152, "agents/base.py": 156,
           "core/tool_dispatcher.py": 161, "package.json": 177}
# json.load's own entry (the traceback's and END's), where the file it
# reads fails inside it
JSON_LOAD_ENTRY = re.compile(r'^(?:  File "[^"]*/json/__init__\.py", line \d+, in load\n(?:    .*\n)*'
                             r'|ENTRY\|[^|]*/json/__init__\.py\|.*\n)', re.M)


def tools_only(host):
    """The recording host's tool events and end of the run, none of its values."""
    return {"prelude": install_recorder(host) + "_events.events()\n"}


class FilesClosedAtOnce(SameRun):
    """The module closes each file as the call that reads it returns; the
    script leaves them to the collector. A close that fails ends the module's
    run there, at the reading call's instruction: as the script's run ends
    where that call itself fails, with the same output, stderr and tool
    events. The script on the module's host never closes the file, and runs
    on. A read that fails is the run's failure, whatever the close after it
    does."""

    def test_a_file_whose_close_fails(self):
        for kind, code in FILES_THAT_FAIL.items():
            for rel, line in READ_AT.items():
                with self.subTest(kind=kind, file=rel):
                    at_close, at_read = (
                        prepare_both(self, [tools_only, prelude(code.format(
                            rel=rel, closed_at_read=closed))]) for closed in (False, True))
                    module, same_host = run_prepared(at_close, END, then_import=False)
                    # a read that fails: its failure, not the close's after it
                    failed_read, script = run_prepared(at_read, END, then_import=False)
                    self.assertSameRun(failed_read, script)
                    script.stderr = JSON_LOAD_ENTRY.sub("", script.stderr)
                    self.assertSameRun(module, script)
                    self.assertEqual(module.entries, [("init scripts.vendrik", line)])
                    self.assertEqual(module.exception, {
                        "raises": f"OSError: {rel} cannot be closed",
                        "no close": "AttributeError: '_Shut' object has no attribute 'close'"}[kind])
                    self.assertIn("EV monitor RAISE init scripts.vendrik %d" % line, module.stderr)
                    # the script on the same host: no close, the whole report
                    self.assertEqual(same_host.status, 0, same_host)
                    self.assertTrue(same_host.stdout.startswith(module.stdout))
                    self.assertLess(len(module.stdout), len(same_host.stdout))


class LookedAtOnAFailingHost(SameRun):
    def test_report_of_the_failing_host(self):
        # the failing host fails where it is meant to
        hosts = prepare_both(self, FAILING)
        module, script = run_prepared(hosts)
        self.assertSameRun(module, script)
        self.assertIn(failed(LABELS["A3"], "got (True, True, True)"), module.lines)
        self.assertTrue(any(line.startswith("  ✗ compile web/api_server.py ")
                            for line in module.lines), module.lines)


if __name__ == "__main__":
    unittest.main()
