"""Every point of a run, the module against its script: each operation the
suite performs on the recording host's values and each line event of the
suite's frames, made to fail, with the global looked up next there deleted or
rebound, and looked at by host code. The points come from one recorded run of
the script, not from a list: a run with the point machinery on
(tests/host_recorder.py) writes every point and the name the script's byte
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

import dis
import os
import re
import shutil
import tempfile
import unittest

from support import HOST_RECORDER, SCRIPT, SCRIPT_FRAMES, failed
from expected import LABELS
from test_script import (RUN_TIMEOUT, SameRun, classifier, forked_result, prelude, prepare_both,
                         recording, run_prepared)

STRIDE = int(os.environ.get("VENDRIK_POINTS_STRIDE", "1"))
OFFSET = int(os.environ.get("VENDRIK_POINTS_OFFSET", "0"))
ONLY = os.environ.get("VENDRIK_POINTS_ONLY")

# The end of the run as host code and tools see it: for each traceback entry,
# its code's name and first line, the line it names and, for check's frames,
# the frame's locals; then the locals that capture_locals captures there.
_END = """
import sys as _sys, traceback as _tb
try:
    import scripts.vendrik
except BaseException as _exc:
    _recording.kept()
    _t = _exc.__traceback__
    for _f in _tb.extract_tb(_t):
        _sys.__stderr__.write(f"ENTRY|{_f.filename}|{_f.lineno}|{_f.name}|{_t.tb_lineno}\\n")
        _t = _t.tb_next
    _t = _exc.__traceback__
    while _t is not None:
        _c = _t.tb_frame.f_code
        if _recording._is_suite(_t.tb_frame):
            _l = ""
            if _c.co_name in ("check", "scripts.vendrik.check"):
                _l = " " + ", ".join(f"{k}={_recording.shown(v)}" for k, v in _t.tb_frame.f_locals.items())
            _sys.__stderr__.write(f"END {_recording._FRAMES.get(_c.co_name, _c.co_name)} "
                                  f"first {_c.co_firstlineno} line {_t.tb_lineno}{_l}\\n")
        _t = _t.tb_next
    # what capture_locals captures of check's frames (the body's locals are
    # the globals, whose texts differ on purpose: check is a builtin there)
    _checks = []
    _t = _exc.__traceback__
    while _t is not None:
        if _t.tb_frame.f_code.co_name in ("check", "scripts.vendrik.check"):
            _checks.append((_t.tb_frame, _t.tb_lineno))
        _t = _t.tb_next
    for _s in _tb.StackSummary.extract(iter(_checks), capture_locals=True):
        _sys.__stderr__.write(f"CAPTURED {sorted(_s.locals.items())}\\n")
    raise
"""

# The builtins the module binds before the suite starts (print, open) and
# those it uses as the interpreter's own (int, str, isinstance, dict and
# Exception): a global of that name shadows them for the script only.
BUILTINS = {"print", "open", "int", "str", "isinstance", "dict", "Exception"}

# The failing host: A3's verdict is wrong (check's other branch) and
# web/api_server.py does not compile (section D's except branch).
FAILING = [
    classifier("    return (True, True, True) if case == 3 else got"),
    lambda host: host.append("web/api_server.py", "def (:\n"),
]


def points(hosts):
    """(key, next name, last name) of every point of the script's run that
    the module's run has too, those of them to sweep, the keys of those it
    lacks, and what each point is (identities)."""
    # the names looked up around each point are read from the script's byte
    # code; the module's run gives only its keys
    (module,) = run_prepared(hosts[:1], "_recording.points(names=False)\n" + _END,
                             then_import=False, quick_exit=True)
    (script,) = run_prepared(hosts[1:], "_recording.points()\n" + _END, then_import=False,
                             quick_exit=True)
    found = re.findall(r"^POINT (\S+) next (\S+) last (\S+) line \S+$", script.stderr, re.M)
    keys = set(re.findall(r"^POINT (\S+) next", module.stderr, re.M))
    shared = [p for p in found if p[0] in keys]
    return (shared, [p for i, p in enumerate(shared)
                     if i % STRIDE == OFFSET % STRIDE and ONLY in (None, p[0])],
            {key for key, _, _ in found if key not in keys}, identities(script.stderr))


# a point with the operation it is, if any: the trace line just before it
OPERATION_POINT = re.compile(r"^(?:OP (\S+?)(?:#\d+)? (\S+).*\n)?POINT (\S+) next (\S+) last (\S+) "
                             r"line \S+$", re.M)


def identities(stderr):
    """Each point's key -> what the point is, the same on two hosts whose runs
    part before it: an operation's number counts every operation before it,
    so it names another one on a host whose run made one more or one fewer
    (the failing host's A3 verdict, a plain tuple, makes none). A line event
    is its key (line, checks before it, turn); an operation is its kind (its
    value's kind, not the value's number), the lookups around it, the line
    event before it, and how many such came before it since that event."""
    known, seen, since = {}, {}, None
    for kind, operation, key, after, before in OPERATION_POINT.findall(stderr):
        if key.startswith("line:"):
            known[key] = since = key
            continue
        like = (since, kind, operation, after, before)
        seen[like] = seen.get(like, 0) + 1
        known[key] = (*like, seen[like])
    return known


def lookups_on_a_line():
    """Every two lookups of one global or builtin in a row on one line of the
    script, as the recording host names them ("r@init_scripts.vendrik:508"),
    with whether a comparison, a containment test or a subscript (an operation
    of a host value) stands between them."""
    def codes(code):
        yield code
        for const in code.co_consts:
            if hasattr(const, "co_code"):
                yield from codes(const)
    pairs = {}
    with open(SCRIPT, encoding="utf-8") as f:
        compiled = compile(f.read(), str(SCRIPT), "exec")
    for code in codes(compiled):
        where = SCRIPT_FRAMES.get(code.co_name, code.co_name).replace(" ", "_")
        last = {}
        for ins in dis.get_instructions(code):
            if ins.opname in ("LOAD_NAME", "LOAD_GLOBAL"):
                line, name = ins.positions.lineno, ins.argval
                if (line, name) in last:
                    first, operated = last[line, name]
                    pairs[f"{name}@{where}:{first}", f"{name}@{where}:{ins.offset}"] = operated
                last[line, name] = (ins.offset, False)
            elif ins.opname in ("COMPARE_OP", "CONTAINS_OP", "BINARY_OP", "BINARY_SUBSCR"):
                last = {at: (offset, True) for at, (offset, _) in last.items()}
    return pairs


def action_at(key, code):
    """A prelude that runs `code` at the point `key`."""
    kind, rest = key.split(":", 1)
    if kind == "op":
        return f"_recording.PLAN.append(({int(rest)}, {code!r}))\n"
    return f"_recording.at_line({key!r}, {code!r})\n"


def planned(found):
    """(key, action) for each point: a raise at every one. A run of points
    whose next lookup is the same one has no lookup between them: at its last
    point (where a lookup made too early shows) that name is deleted, rebound
    to a value that records its uses and rebound to None; at the first point
    after a lookup (where one made too late shows) the name it looked up is
    rebound."""
    for i, (key, after, before) in enumerate(found):
        yield key, "raise LookupError('at the point')"
        name, last_name = after.split("@")[0], before.split("@")[0]
        if (i == len(found) - 1 or found[i + 1][1] != after) and \
                name not in BUILTINS and name != "-":
            yield key, f"V.__dict__.pop({name!r}, None)"
            yield key, f"V.__dict__[{name!r}] = Sentinel({name!r})"
            yield key, f"V.__dict__[{name!r}] = None"
        if (i == 0 or found[i - 1][2] != before) and \
                last_name not in BUILTINS and last_name not in ("-", name):
            yield key, f"V.__dict__[{last_name!r}] = Sentinel({last_name!r})"


def forked_runs(testcase, hosts, actions, tools, before=""):
    """The runs of `actions` ((key, code) pairs) on each host, made by one
    run there that forks a child at each action's point (tests/host_recorder.py,
    fork_at): the child is the run with that action, up to the point the same
    run as one with the action planned from the start, with every event tools
    see where `tools`, and the actions of the prelude `before` planned in
    every one. For each host, the directory of the children's outputs."""
    made = []
    for entry in hosts:
        directory = tempfile.mkdtemp(prefix="vendrik-forked-")
        testcase.addCleanup(shutil.rmtree, directory, True)
        prelude = ("_recording.events()\n" if tools else "") + before + \
            f"_recording.fork_at({actions!r}, {directory!r}, {RUN_TIMEOUT})\n" + _END
        run_prepared([entry], prelude, then_import=False, quick_exit=True,
                     timeout=RUN_TIMEOUT * (len(actions) + 1))
        made.append((directory, entry))
    return made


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
        module, script = run_prepared(hosts, "_recording.look()\n" + _END, then_import=False, quick_exit=True)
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
# json.load's own entry (the traceback's and _END's), where the file it
# reads fails inside it
JSON_LOAD_ENTRY = re.compile(r'^(?:  File "[^"]*/json/__init__\.py", line \d+, in load\n(?:    .*\n)*'
                             r'|ENTRY\|[^|]*/json/__init__\.py\|.*\n)', re.M)


def tools_only(host):
    """The recording host's tool events and end of the run, none of its values."""
    shutil.copy(HOST_RECORDER, host.path("_recording.py"))
    return {"prelude": "import _recording\n_recording.events()\n"}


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
                    module, same_host = run_prepared(at_close, _END, then_import=False)
                    # a read that fails: its failure, not the close's after it
                    failed_read, script = run_prepared(at_read, _END, then_import=False)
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
