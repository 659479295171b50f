"""Host values that record what is done to them. Copied into a host tree as
_recording.py: the host's classifier hands back Verdict tuples, its repair
function RecDict dictionaries (texts inside them RecStr), a swapped `json`
hands back a recording manifest, install() rebinds the suite's `check`
and counters to recording ones, and every host function the suite's frames
call (open, print, os.path's, json.load, py_compile.compile, ...) records
each call with the line and columns its caller stands at.

Every operation on one of these values writes one line to stderr,
"OP <value> <operation> <arguments>", values named by kind and the order in
which they were made. A plan may run code at a chosen operation, before the
operation does its work, to rebind the suite's globals there.

Used by tests/test_script.py, tests/test_random_hosts.py and
tests/test_every_point.py, which run the module and the suite's script on the
same host and compare the traces.

The points of a run (tests/test_every_point.py) are its operations on these
values and the line events of the suite's frames. points(): every point
writes a line "POINT <key> next <name>", the global the script's frame looks
up next there (recorded on the script only: it reads the script's byte code);
look(): every point writes a line "LOOK <key> ..." with what host code finds
in its caller's frame there; at_line(key, code): code runs at one line point;
events(): every trace event and sys.monitoring event of the suite's frames
writes a line "EV ...", and the suite's frames on the stack where a plan's
code runs are kept, their lines written by kept() at the end."""

import sys
import types

_err = sys.__stderr__
_names = {}
_kept = []  # every recorded value lives to the end, so no id is used twice
_counts = {}
_ops = 0
# [at, code]: the code runs at operation number `at`, or at the first
# operation whose trace line holds the text `at`, with V the running suite
# and this module's names at hand
PLAN = []


def suite():
    return sys.modules["scripts.vendrik"]


def _named(value, kind):
    _counts[kind] = _counts.get(kind, 0) + 1
    _names[id(value)] = f"{kind}#{_counts[kind]}"
    _kept.append(value)
    return value


def shown(x):
    """What a value looks like in the trace, calling none of its methods."""
    name = _names.get(id(x))
    if name is not None:
        return name
    t = type(x)
    if t is tuple:
        return "(" + ", ".join(map(shown, x)) + ("," if len(x) == 1 else "") + ")"
    if t is list:
        return "[" + ", ".join(map(shown, x)) + "]"
    if t is dict:
        return "{" + ", ".join(f"{shown(k)}: {shown(v)}" for k, v in x.items()) + "}"
    if t in (str, int, bool, float, type(None), bytes):
        return repr(x)
    return f"<{t.__name__}>"


# the script's frames under the module's names
_FRAMES = {"<module>": "init scripts.vendrik", "check": "scripts.vendrik.check"}


def caller(frame):
    """Where the operation was called from: file, line, function, the
    globals' __name__, and how deep the stack is there."""
    depth, f = 0, frame
    while f is not None:
        depth, f = depth + 1, f.f_back
    name = frame.f_code.co_name
    filename = frame.f_code.co_filename
    if filename.endswith("scripts/vendrik.py"):
        filename, name = "scripts/vendrik", _FRAMES.get(name, name)
    elif filename != "scripts/vendrik":
        filename = filename.rsplit("/", 1)[-1]
    return f"{filename}:{frame.f_lineno} {name} {frame.f_globals.get('__name__')} depth {depth}"


def _is_suite_code(code):
    name = code.co_filename
    return name == "scripts/vendrik" or name.endswith("scripts/vendrik.py")


def _is_suite(frame):
    return _is_suite_code(frame.f_code)


_POINTS = False
_LOOK = False
_EVENTS = False
_KEPT = []  # the suite's frames where a plan's code ran, innermost first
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
    where = _FRAMES.get(frame.f_code.co_name, frame.f_code.co_name).replace(" ", "_")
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
    name = _FRAMES.get(frame.f_code.co_name, frame.f_code.co_name)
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
    if not _is_suite(frame):
        return None
    if _EVENTS:
        what = type(arg[1]).__name__ if event == "exception" else ""
        _err.write(f"EV trace {event} {_FRAMES.get(frame.f_code.co_name, frame.f_code.co_name)} "
                   f"{frame.f_lineno} {what}\n")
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
            _err.write(f"OP plan {code}\n")
            _keep(frame)
            exec(code, {**globals(), "V": suite()})
    return _tracer


def _trace():
    if sys.gettrace() is not _tracer:
        sys.settrace(_tracer)


def points(names=True):
    """Every point written, with the names looked up around it (names=False:
    "-" for them, at a fraction of the cost)."""
    global _POINTS
    _POINTS = "names" if names else "keys"
    _trace()


class _LookingOut:
    """Standard output that writes, for every write, where its caller stands."""

    def __init__(self, out):
        self._out = out

    def write(self, text):
        frame = sys._getframe(1)
        while frame.f_code.co_filename == __file__:  # past the print that records
            frame = frame.f_back
        name = _FRAMES.get(frame.f_code.co_name, frame.f_code.co_name)
        _err.write(f"LOOK stdout {text!r} from {name}:{frame.f_lineno}\n")
        return self._out.write(text)

    def __getattr__(self, name):
        return getattr(self._out, name)


def look():
    global _LOOK
    _LOOK = True
    sys.stdout = _LookingOut(sys.stdout)
    _trace()


def at_line(key, code):
    _LINE_PLAN[key] = code
    _trace()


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
        _trace()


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


def _keep(frame):
    if _EVENTS:
        while frame is not None:
            if _is_suite(frame):
                _KEPT.append(frame)
            frame = frame.f_back


def kept():
    """The line each kept frame stands at now that the run is over."""
    for frame in _KEPT:
        _err.write(f"KEPT {_FRAMES.get(frame.f_code.co_name, frame.f_code.co_name)} "
                   f"line {frame.f_lineno}\n")


def _code_lines(code, table={}):
    lines = table.get(code)
    if lines is None:
        lines = table[code] = {at: line for start, end, line in code.co_lines()
                               for at in range(start, end, 2)}
    return lines


def events():
    """Every event of the suite's frames, a line tracer's and sys.monitoring's
    control-flow ones, as (event, function, line, what it adds: the line a
    jump or branch goes to, the exception's type)."""
    global _EVENTS
    _EVENTS = True
    _trace()
    m = sys.monitoring
    m.use_tool_id(4, "events")
    disable = m.DISABLE

    def on(kind, extra, can_disable):
        def callback(code, offset, *args):
            if not _is_suite_code(code):
                return disable if can_disable else None
            lines = _code_lines(code)
            _err.write(f"EV monitor {kind} {_FRAMES.get(code.co_name, code.co_name)} "
                       f"{lines.get(offset)} {extra(lines, *args)}\n")
        return callback
    to_line = lambda lines, to: lines.get(to)
    kind_of = lambda lines, exc: type(exc).__name__
    nothing = lambda lines, *args: ""
    # the events that only the whole process can ask for, and those that the
    # suite's code objects ask for alone, from their first start on, so that
    # no other code pays for them
    everywhere, local = 0, m.events.LINE
    for kind, extra, can_disable in (
            ("PY_RETURN", nothing, True), ("PY_UNWIND", kind_of, False),
            ("JUMP", to_line, True), ("BRANCH", to_line, True), ("BRANCH_LEFT", to_line, True),
            ("BRANCH_RIGHT", to_line, True), ("RAISE", kind_of, False),
            ("RERAISE", kind_of, False), ("EXCEPTION_HANDLED", kind_of, False)):
        event = getattr(m.events, kind, None)
        if event is not None:
            if can_disable:
                local |= event
            else:
                everywhere |= event
            m.register_callback(4, event, on(kind, extra, can_disable))
    started = set()

    def start(code, offset):
        if not _is_suite_code(code):
            return disable
        if code not in started:
            started.add(code)
            m.set_local_events(4, code, local)
        _err.write(f"EV monitor PY_START {_FRAMES.get(code.co_name, code.co_name)} "
                   f"{_code_lines(code).get(offset)} \n")

    def line(code, number):
        if not _is_suite_code(code):
            return disable
        _err.write(f"EV monitor LINE {_FRAMES.get(code.co_name, code.co_name)} {number}\n")
    m.register_callback(4, m.events.PY_START, start)
    m.register_callback(4, m.events.LINE, line)
    m.set_events(4, everywhere | m.events.PY_START)


def note(subject, operation, *args, swept=True):
    """Writes one trace line, with the caller of the recorded value's method
    (two frames up); runs what the plan holds for this operation, which is a
    point unless not `swept`."""
    global _ops
    _ops += swept  # numbered as points are: a plan's number names a point
    who = subject if type(subject) is str else shown(subject)
    line = (f"OP {who} {operation} {', '.join(map(shown, args))}".rstrip()
            + f" @ {caller(sys._getframe(2))}")
    _err.write(line + "\n")
    if _POINTS or _LOOK:
        frame = sys._getframe(2)
        while frame is not None and not _is_suite(frame):
            frame = frame.f_back
        if frame is not None:
            _point(f"op:{_ops}", frame, False, swept)
    # an operation that is no point is still one a text names
    forked = _fork_for(f"op:{_ops}" if swept else None, line)
    if forked is not None:
        PLAN.append((_ops, forked))
    for entry in list(PLAN):
        at, code = entry
        if at == _ops if type(at) is int else at in line:
            PLAN.remove(entry)
            _err.write(f"OP plan {code}\n")
            _keep(sys._getframe(2))
            exec(code, {**globals(), "V": suite()})


def recorded(value):
    """The recording form of a repair result or manifest, all the way down."""
    if type(value) is dict:
        return _named(RecDict({k: recorded(v) for k, v in value.items()}), "dict")
    if type(value) is list:
        return [recorded(v) for v in value]
    if type(value) is str:
        return _named(RecStr(value), "str")
    return value


class Cond:
    """The result of a recorded comparison, recording its own truth test."""

    def __init__(self, value):
        self.value = value
        _named(self, "cond")

    def __bool__(self):
        note(self, "bool")
        return bool(self.value)

    def __repr__(self):
        note(self, "repr")
        return repr(self.value)

    def __format__(self, spec):
        note(self, "format", spec)
        return format(self.value, spec)


def _compared(result):
    return result if result is NotImplemented else Cond(result)


class _Shown:
    """repr and format recorded, then done as the base type does them."""

    def __repr__(self):
        note(self, "repr")
        return super().__repr__()

    def __format__(self, spec):
        note(self, "format", spec)
        return super().__format__(spec)


class _Compared(_Shown):
    """== and != recorded, their results recording their truth tests; items
    and the value's own truth test recorded."""

    def __eq__(self, other):
        note(self, "==", other)
        return _compared(super().__eq__(other))

    def __ne__(self, other):
        note(self, "!=", other)
        return _compared(super().__ne__(other))

    def __getitem__(self, index):
        note(self, "[]", index)
        return super().__getitem__(index)

    def __bool__(self):
        note(self, "bool")
        return len(self) > 0


class Verdict(_Compared, tuple):
    __hash__ = tuple.__hash__


class RecDict(_Compared, dict):
    __hash__ = None

    def get(self, key, *default):
        note(self, "get", key, *default)
        return dict.get(self, key, *default)

    def __contains__(self, key):
        note(self, "in", key)
        return dict.__contains__(self, key)


class RecStr(_Shown, str):
    def split(self, *args):
        note(self, "split", *args)
        return [recorded(part) for part in str.split(self, *args)]

    def isdigit(self):
        note(self, "isdigit")
        return str.isdigit(self)

    def startswith(self, *args):
        note(self, "startswith", *args)
        return str.startswith(self, *args)

    def count(self, *args):
        note(self, "count", *args)
        return str.count(self, *args)

    def find(self, *args):
        note(self, "find", *args)
        return str.find(self, *args)

    def __contains__(self, text):
        note(self, "in", text)
        return str.__contains__(self, text)

    def __getitem__(self, index):
        note(self, "[]", index)
        return str.__getitem__(self, index)

    def __int__(self):
        note(self, "int")
        return int(str.__str__(self))

    def __str__(self):
        note(self, "str")
        return str.__str__(self)


class RecInt(_Shown, int):
    def __add__(self, other):
        note(self, "+", other)
        return _named(RecInt(int(self) + other), "int")

    def __iadd__(self, other):
        note(self, "+=", other)
        return _named(RecInt(int(self) + other), "int")

    def __bool__(self):
        note(self, "bool")
        return int(self) != 0


def counter(value=0):
    return _named(RecInt(value), "int")


def logged(name, function):
    """`function`, writing each call and its arguments first."""
    def call(*args, **kwargs):
        note(name, "call", *args, *[f"{k}={shown(v)}" for k, v in kwargs.items()])
        return function(*args, **kwargs)
    return call


def standing(frame, table={}):
    """The line and columns of the instruction a frame is running."""
    at = frame.f_lasti // 2
    positions = table.get(frame.f_code)
    if positions is None:
        positions = table[frame.f_code] = list(frame.f_code.co_positions())
    line, end_line, column, end_column = positions[at] if 0 <= at < len(positions) else (None,) * 4
    return f"{line}:{column}-{end_line}:{end_column}"


def called(name, function, swept=True, made=None):
    """`function` as the suite's frames call it: each call from one of them
    recorded (a point, where a plan may make it raise, unless not `swept`)
    with the line and columns the calling frame stands at, and its result
    handed back as `made` makes it; other callers' calls go straight
    through."""
    def call(*args, **kwargs):
        frame = sys._getframe(1)
        if not _is_suite(frame):
            return function(*args, **kwargs)
        note(name, "call at " + standing(frame), *args,
             *[f"{k}={shown(v)}" for k, v in kwargs.items()], swept=swept)
        result = function(*args, **kwargs)
        return result if made is None else made(result)
    return call


class _CompileCalled:
    """Finds no module of its own: once py_compile is loaded (a host's own
    may stand in for it), its compile is made a recorded call."""

    def find_spec(self, name, path=None, target=None):
        if name != "py_compile":
            return None
        sys.meta_path.remove(self)
        import importlib.util
        spec = importlib.util.find_spec(name)
        if spec is not None and spec.loader is not None:
            run = spec.loader.exec_module

            def exec_module(module):
                run(module)
                if hasattr(module, "compile"):
                    module.compile = called("py_compile.compile", module.compile)
            spec.loader.exec_module = exec_module
        return spec


class _Path(list):
    """sys.path, whose insert is a recorded call."""

    insert = called("sys.path.insert", list.insert)


def install(V):
    """The suite's check and counters as the host rebinds them."""
    V.check = logged("check", V.check)
    V.PASS = counter(V.PASS)
    V.FAIL = counter(V.FAIL)


def _where_called():
    """Where the suite's frame calling the caller stands, as an argument to
    write; none for another caller."""
    frame = sys._getframe(2)
    return ("at " + standing(frame),) if _is_suite(frame) else ()


def classifier(original):
    def classify(text):
        note("C", "call", text, *_where_called())
        return _named(Verdict(original(text)), "verdict")
    return staticmethod(classify)


def repair(original):
    def repaired(raw):
        note("R", "call", raw, *_where_called())
        return recorded(original(raw))
    return repaired


class _Json(types.ModuleType):
    def __getattribute__(self, name):
        note("json", "." + name)
        return types.ModuleType.__getattribute__(self, name)


class RecFile:
    """A file whose read is recorded and hands back a recording text."""

    def __init__(self, file):
        self._file = file

    def read(self, *args):
        frame = sys._getframe(1)
        note("file", "read at " + standing(frame) if _is_suite(frame) else "read", *args)
        return recorded(self._file.read(*args))

    def close(self):
        self._file.close()

    def __getattr__(self, name):
        return getattr(self._file, name)


def start(plan):
    """Before the suite: the plan, a `json` in the module table whose load
    hands back a recording manifest, a builtin `open` whose files' texts
    record what is done to them, and every other host function the suite's
    frames call recorded with its caller's position. A plan entry that never
    ran is said at the end."""
    import atexit
    import builtins
    import json
    import os
    real_open = builtins.open
    builtins.open = called("open", lambda *args, **kwargs: RecFile(real_open(*args, **kwargs)))
    # every other host function the suite's frames call, recorded with where
    # their caller stands (line 37's three nested calls each at its own span)
    # (print's 55 calls, all made by the same pieces, are no points: a raise
    # at each would cost the sweep more than all the other calls together)
    builtins.print = called("print", builtins.print, swept=False)
    for name in ("abspath", "dirname"):
        setattr(os.path, name, called("os.path." + name, getattr(os.path, name)))
    # line 172's path a recording text: its str, the frame's call, a point too
    os.path.join = called("os.path.join", os.path.join, made=recorded)
    os.chdir = called("os.chdir", os.chdir)
    sys.path = _Path(sys.path)
    sys.exit = called("sys.exit", sys.exit)
    if "py_compile" in sys.modules:
        sys.modules["py_compile"].compile = called("py_compile.compile",
                                                   sys.modules["py_compile"].compile)
    else:
        sys.meta_path.insert(0, _CompileCalled())
    PLAN.extend(plan)
    atexit.register(lambda: [_err.write(f"OP plan never ran: {entry}\n") for entry in PLAN])
    swapped = _Json("json")
    swapped.__dict__.update({k: v for k, v in vars(json).items() if not k.startswith("__")})
    swapped.load = called("json.load",
                          lambda f: recorded(json.load(f._file if type(f) is RecFile else f)))
    sys.modules["json"] = swapped


class Unprintable(LookupError):
    """An exception whose text is recorded, so that taking it is a point."""

    def __init__(self, *args):
        super().__init__(*args)
        _named(self, "exception")

    def __str__(self):
        note(self, "str")
        return "unprintable"


class Sentinel:
    """What a global rebound at a point holds: every use of it recorded."""

    def __init__(self, name):
        _named(self, "rebound")

    def __call__(self, *args, **kwargs):
        note(self, "call", *args, *[f"{k}={shown(v)}" for k, v in kwargs.items()])
        return self

    def __getattr__(self, name):
        note(self, "." + name)
        return self

    __hash__ = object.__hash__


def _use(operation, answer):
    def used(self, *args):
        note(self, operation, *args)
        return self if answer is Sentinel else answer
    return used


# (dunder, the trace's name for it, what it answers; Sentinel: the value itself)
for _dunder, _operation, _answer in (
        ("__bool__", "bool", True), ("__eq__", "==", False), ("__lt__", "<", False),
        ("__ge__", ">=", False), ("__format__", "format", "S"), ("__repr__", "repr", "S"),
        ("__str__", "str", "S"), ("__iadd__", "+=", Sentinel), ("__contains__", "in", False),
        ("__getitem__", "[]", Sentinel)):
    setattr(Sentinel, _dunder, _use(_operation, _answer))
Sentinel.__iter__ = lambda self: (note(self, "iter"), iter(()))[1]
