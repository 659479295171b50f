"""The sweep's points and the runs forked at them, for test_every_point and
test_point_pairs: the points of a run on the recording host, the actions
planned at each, and the runs of many actions forked from one run
(tests/host_points.py's fork_at), their results read back as runs of their
own. VENDRIK_POINTS_STRIDE, VENDRIK_POINTS_OFFSET and VENDRIK_POINTS_ONLY
pick the points to sweep (test_every_point says how)."""

import dis
import os
import re
import shutil
import tempfile

from oracle import as_seen, classifier, run_prepared
from support import SCRIPT, SCRIPT_FRAMES, Result, as_text

STRIDE = int(os.environ.get("VENDRIK_POINTS_STRIDE", "1"))
OFFSET = int(os.environ.get("VENDRIK_POINTS_OFFSET", "0"))
ONLY = os.environ.get("VENDRIK_POINTS_ONLY")

# The end of the run as host code and tools see it: for each traceback entry,
# its code's name and first line, the line it names and, for check's frames,
# the frame's locals; then the locals that capture_locals captures there.
END = """
import sys as _sys, traceback as _tb
try:
    import scripts.vendrik
except BaseException as _exc:
    _events.kept()
    _t = _exc.__traceback__
    for _f in _tb.extract_tb(_t):
        _sys.__stderr__.write(f"ENTRY|{_f.filename}|{_f.lineno}|{_f.name}|{_t.tb_lineno}\\n")
        _t = _t.tb_next
    _t = _exc.__traceback__
    while _t is not None:
        _c = _t.tb_frame.f_code
        if _recording.is_suite(_t.tb_frame):
            _l = ""
            if _c.co_name in ("check", "scripts.vendrik.check"):
                _l = " " + ", ".join(f"{k}={_recording.shown(v)}" for k, v in _t.tb_frame.f_locals.items())
            _sys.__stderr__.write(f"END {_recording.FRAMES.get(_c.co_name, _c.co_name)} "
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
    # what the suite's globals hold as it ends (D's e gone however its
    # except branch was left)
    _sys.__stderr__.write(_recording.globals_left())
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
    (module,) = run_prepared(hosts[:1], "_points.points(names=False)\n" + END,
                             then_import=False, quick_exit=True)
    (script,) = run_prepared(hosts[1:], "_points.points()\n" + END, then_import=False,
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
    return f"_points.at_line({key!r}, {code!r})\n"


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
    run there that forks a child at each action's point (tests/host_points.py,
    fork_at): the child is the run with that action, up to the point the same
    run as one with the action planned from the start, with every event tools
    see where `tools`, and the actions of the prelude `before` planned in
    every one. For each host, the directory of the children's outputs."""
    made = []
    for entry in hosts:
        directory = tempfile.mkdtemp(prefix="vendrik-forked-")
        testcase.addCleanup(shutil.rmtree, directory, True)
        prelude = ("_events.events()\n" if tools else "") + before + \
            f"_points.fork_at({actions!r}, {directory!r}, {RUN_TIMEOUT})\n" + END
        run_prepared([entry], prelude, then_import=False, quick_exit=True,
                     timeout=RUN_TIMEOUT * (len(actions) + 1))
        made.append((directory, entry))
    return made


# the time one run forked at its point may take
RUN_TIMEOUT = 120


def forked_result(made, number):
    """The result of the number-th action's run on one host; None when the
    run never reached its point."""
    directory, (script, host, _) = made
    path = os.path.join(directory, str(number))
    if not os.path.exists(path + ".status"):
        return None
    with open(path + ".status", encoding="ascii") as f:
        status, timed_out = map(int, f.read().split())
    with open(path + ".out", "rb") as out, open(path + ".err", "rb") as err:
        result = Result(status, as_text(out.read()), as_text(err.read()))
    if timed_out:
        raise AssertionError(f"the run was killed after {RUN_TIMEOUT} s: {result!r}"[-3000:])
    return as_seen(result, host, script)
