"""The recording host's values: host values that record what is done to
them. Copied into a host tree as _recording.py, with the points of a run
(tests/host_points.py, as _points.py) and the tool-event recorder
(tests/host_events.py, as _events.py) beside it: the host's classifier hands
back Verdict tuples, its repair function RecDict dictionaries (texts inside
them RecStr), a swapped `json` hands back a recording manifest, install()
rebinds the suite's counters to recording ones (check stays the suite's, so
that the body calls it as the script's body does), and every host
function the suite's frames call (open, print, os.path's, json.load,
py_compile.compile, ...) records each call with the line and columns its
caller stands at.

Every operation on one of these values writes one line to stderr,
"OP <value> <operation> <arguments>", values named by kind and the order in
which they were made. A plan may run code at a chosen operation, before the
operation does its work, to rebind the suite's globals there.

Used through tests/oracle.py's recording() by the tests that run the module
and the suite's script on the same host and compare the traces."""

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
FRAMES = {"<module>": "init scripts.vendrik", "check": "scripts.vendrik.check"}


def caller(frame):
    """Where the operation was called from: file, line, function, the
    globals' __name__, and how deep the stack is there."""
    depth, f = 0, frame
    while f is not None:
        depth, f = depth + 1, f.f_back
    name = frame.f_code.co_name
    filename = frame.f_code.co_filename
    if filename.endswith("scripts/vendrik.py"):
        filename, name = "scripts/vendrik", FRAMES.get(name, name)
    elif filename != "scripts/vendrik":
        filename = filename.rsplit("/", 1)[-1]
    return f"{filename}:{frame.f_lineno} {name} {frame.f_globals.get('__name__')} depth {depth}"


def is_suite_code(code):
    name = code.co_filename
    return name == "scripts/vendrik" or name.endswith("scripts/vendrik.py")


def is_suite(frame):
    return is_suite_code(frame.f_code)




def note(subject, operation, *args, swept=True, by=None):
    """Writes one trace line, with the caller of the recorded value's method
    (two frames up, or `by`); runs what the plan holds for this operation,
    which is a point unless not `swept`."""
    global _ops
    _ops += swept  # numbered as points are: a plan's number names a point
    who = subject if type(subject) is str else shown(subject)
    frame = by if by is not None else sys._getframe(2)
    line = (f"OP {who} {operation} {', '.join(map(shown, args))}".rstrip()
            + f" @ {caller(frame)}")
    _err.write(line + "\n")
    forked = _points.operation(_ops, swept, line, frame)
    if forked is not None:
        PLAN.append((_ops, forked))
    for entry in list(PLAN):
        at, code = entry
        if at == _ops if type(at) is int else at in line:
            PLAN.remove(entry)
            run_plan(code, frame)


def run_plan(code, frame):
    """Runs a plan's code where a suite frame stands (an operation's caller,
    a line point's frame), with V the running suite and this module's names
    at hand."""
    _err.write(f"OP plan {code}\n")
    _events.keep(frame)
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
        if not is_suite(frame):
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


# the suite's globals, held from install() on, for what the run leaves in them
_suite_globals = {}


def install(V):
    """The suite's counters as the host rebinds them, and each call of
    check, whoever makes it, noted as its frame starts: its arguments, by
    its caller."""
    global _suite_globals
    _suite_globals = vars(V)
    monitoring = sys.monitoring
    monitoring.use_tool_id(5, "recording")

    def started(code, offset):
        frame = sys._getframe(1)
        note("check", "call", *frame.f_locals.values(), by=frame.f_back)

    monitoring.register_callback(5, monitoring.events.PY_START, started)
    monitoring.set_local_events(5, V.check.__code__, monitoring.events.PY_START)
    V.PASS = counter(V.PASS)
    V.FAIL = counter(V.FAIL)


def globals_left():
    """A line of the suite's names from ast on, as the run leaves them; left
    out, the registry of the ResourceWarnings that the script's unclosed
    files raise (the module closes them at once) and the __test__ that the
    module binds after an exit request that returns."""
    names = [n for n in _suite_globals if n not in ("__warningregistry__", "__test__")]
    return "GLOBALS " + " ".join(names[names.index("ast"):] if "ast" in names else names) + "\n"


def _where_called():
    """Where the suite's frame calling the caller stands, as an argument to
    write; none for another caller."""
    frame = sys._getframe(2)
    return ("at " + standing(frame),) if is_suite(frame) else ()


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
        note("file", "read at " + standing(frame) if is_suite(frame) else "read", *args)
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


# Last, once every name above is bound: the points and the tool-event
# recorder take theirs from this module (whichever of the three a run
# imports first).
import _events  # noqa: E402
import _points  # noqa: E402
