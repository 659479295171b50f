"""The points of a run, the actions at them and the runs forked there.
Copied into a host tree as _points.py beside _recording.py
(tests/host_recorder.py), whose values' operations are points, and _events.py
(tests/host_events.py).

The points of a run (tests/test_every_point.py) are its operations on the
recording host's values and the line events of the suite's frames.
points(): every point writes a line "POINT <key> next <name>", the global
the script's frame looks up next there (recorded on the script only: it
reads the script's byte code); look(): every point writes a line
"LOOK <key> ..." with what host code finds in its caller's frame there;
at_line(key, code): code runs at one line point; fork_at(actions, ...): one
run forks a child at each action's point, which makes the action there and
runs on to its end."""

import sys

import _events
import _recording
from _recording import FRAMES, is_suite, run_plan, shown

_err = sys.__stderr__

_POINTS = False
_LOOK = False
_LINE_PLAN = {}
_checks = [0]  # check frames entered so far
_lines = {}  # line point key -> times seen


def _lookups(code, table={}):
    """The LOAD_NAME and LOAD_GLOBAL instructions of a code object, read
    once a run rather than at every point."""
    found = table.get(code)
    if found is None:
        import dis
        found = table[code] = [ins for ins in dis.get_instructions(code)
                               if ins.opname in ("LOAD_NAME", "LOAD_GLOBAL")]
    return found


def _names_around(frame, inclusive):
    """The globals or builtins the script's frame looks up last before the
    instruction it runs (or starts, at a line event) and next from it, in the
    order of its byte code."""
    at = frame.f_lasti
    where = FRAMES.get(frame.f_code.co_name, frame.f_code.co_name).replace(" ", "_")
    before, after = "-", "-"
    for ins in _lookups(frame.f_code):
        # each as the name and where its lookup stands in the byte code
        if ins.offset < at:
            before = f"{ins.argval}@{where}:{ins.offset}"
        elif ins.offset > at or inclusive:
            after = f"{ins.argval}@{where}:{ins.offset}"
            break
    return before, after


def _looked(frame):
    """What host code finds in a suite frame: function, line, check's locals,
    and the first line of its code."""
    name = FRAMES.get(frame.f_code.co_name, frame.f_code.co_name)
    local = ""
    if frame.f_code.co_flags & 1:  # a function's frame: check's
        local = " " + ", ".join(f"{k}={shown(v)}" for k, v in frame.f_locals.items())
    return f"{name}:{frame.f_lineno} first {frame.f_code.co_firstlineno}{local}"


def _point(key, frame, inclusive, swept=True):
    if _POINTS and swept:
        # the names only where asked for: reading the byte code costs
        before, after = _names_around(frame, inclusive) if _POINTS == "names" else ("-", "-")
        _err.write(f"POINT {key} next {after} last {before} line {frame.f_lineno}\n")
    if _LOOK and key.startswith("op:"):
        _err.write(f"LOOK {key} {_looked(frame)}\n")
    elif _LOOK:
        # at a line event, also where the frame stands: its first instruction
        at = frame.f_lasti // 2
        positions = list(frame.f_code.co_positions())
        where = positions[at] if 0 <= at < len(positions) else None
        _err.write(f"LOOKLINE {key} {_looked(frame)} at {where}\n")


def _tracer(frame, event, arg):
    if not is_suite(frame):
        return None
    _events.traced(frame, event, arg)
    if event == "call" and frame.f_code.co_flags & 1:
        _checks[0] += 1
    elif event == "line":
        if frame.f_code.co_flags & 1:
            base = ("check", _checks[0], frame.f_lineno)
        else:
            base = ("body", frame.f_lineno, _checks[0])
        n = _lines[base] = _lines.get(base, 0) + 1
        key = "line:" + ":".join(map(str, (*base, n)))
        _point(key, frame, True)
        forked = _fork_for(key)
        if forked is not None:
            _LINE_PLAN[key] = forked
        code = _LINE_PLAN.pop(key, None)
        if code is not None:
            run_plan(code, frame)
    return _tracer


def trace():
    if sys.gettrace() is not _tracer:
        sys.settrace(_tracer)


def points(names=True):
    """Every point written, with the names looked up around it (names=False:
    "-" for them, at a fraction of the cost)."""
    global _POINTS
    _POINTS = "names" if names else "keys"
    trace()


class _LookingOut:
    """Standard output that writes, for every write, where its caller stands."""

    def __init__(self, out):
        self._out = out

    def write(self, text):
        frame = sys._getframe(1)
        while frame.f_code.co_filename == _recording.__file__:  # past the print that records
            frame = frame.f_back
        name = FRAMES.get(frame.f_code.co_name, frame.f_code.co_name)
        _err.write(f"LOOK stdout {text!r} from {name}:{frame.f_lineno}\n")
        return self._out.write(text)

    def __getattr__(self, name):
        return getattr(self._out, name)


def look():
    global _LOOK
    _LOOK = True
    sys.stdout = _LookingOut(sys.stdout)
    trace()


def at_line(key, code):
    _LINE_PLAN[key] = code
    trace()


_FORKS = {}  # point key -> the actions of the runs forked there
# a text -> the actions of the runs forked at the first operation whose trace
# line holds it, as a plan's text entry runs there
_FORKS_AT_TEXT = {}
_FORKED = []  # the directory the forked runs' outputs go to, the time each may take


def fork_at(actions, directory, timeout):
    """One run that stands for a run per action: at the point of each
    (key, code) it forks a child, which makes that action there, as a run
    with it planned from the start would, and runs on to its end; the run
    waits for the child, writes its status and output to `directory` and
    goes on, the next child forked from where it stands. A key is a point's
    or, as in a plan, a text ("OP verdict#1 =="): the first operation whose
    trace line holds it. A line point needs the line tracer from the start,
    as at_line() has it."""
    for number, (key, code) in enumerate(actions):
        forks = _FORKS_AT_TEXT if key.startswith("OP ") else _FORKS
        forks.setdefault(key, []).append((number, code))
    _FORKED[:] = [directory, timeout]
    if any(key.startswith("line:") for key in _FORKS):
        trace()


def operation(number, swept, line, frame):
    """The recording host's operation number `number` (its trace line
    `line`, called from `frame`): its point written and looked at where
    asked for; the code of the action of a child forked there, or None."""
    if _POINTS or _LOOK:
        while frame is not None and not is_suite(frame):
            frame = frame.f_back
        if frame is not None:
            _point(f"op:{number}", frame, False, swept)
    # an operation that is no point is still one a text names
    return _fork_for(f"op:{number}" if swept else None, line)


def _fork_for(key, line=None):
    """In a child forked at this point (its key, or at an operation its trace
    line), the code of its action; None in the run that forks it and at any
    point without one. Only os and select: the run's json and open are the
    recording ones."""
    if key in _FORKS:
        actions = _FORKS.pop(key)
    elif _FORKS_AT_TEXT and line is not None and any(text in line for text in _FORKS_AT_TEXT):
        actions = sorted(action for text in [t for t in _FORKS_AT_TEXT if t in line]
                         for action in _FORKS_AT_TEXT.pop(text))
    else:
        return None
    import os
    import select
    directory, timeout = _FORKED
    for number, code in actions:
        files = [os.memfd_create("stdout"), os.memfd_create("stderr")]
        pid = os.fork()
        if pid == 0:
            _FORKS.clear()
            _FORKS_AT_TEXT.clear()
            # what the run has written so far, then the child's own
            for fd, copy in zip((1, 2), files):
                _write_all(copy, os.pread(fd, os.fstat(fd).st_size, 0))
                os.dup2(copy, fd)
                os.close(copy)
            return code
        waiting = os.pidfd_open(pid)
        timed_out = not select.select([waiting], [], [], timeout)[0]
        if timed_out:
            os.kill(pid, 9)
        os.close(waiting)
        status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
        outputs = [os.pread(fd, os.fstat(fd).st_size, 0) for fd in files]
        for fd in files:
            os.close(fd)
        for name, data in (("out", outputs[0]), ("err", outputs[1]),
                           ("status", f"{status} {int(timed_out)}".encode())):
            fd = os.open(os.path.join(directory, f"{number}.{name}"),
                         os.O_WRONLY | os.O_CREAT | os.O_EXCL)
            _write_all(fd, data)
            os.close(fd)
    return None


def _write_all(fd, data):
    import os
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]

