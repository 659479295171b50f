"""Host threads that meet the suite while it runs, copied into a host tree as
_threads.py (tests/test_threads.py). The host's classifier calls `at_case`;
at case 1 the plan's threads start calling the suite's `check` (looked up in
the module each time, as host code would), at any moment of the run: inside
a classifier call, while check prints, while section D compiles. They stop at
case 11 or after the import has ended, and what they did is checked here and
written to stderr in a form that does not depend on the interleaving, so that
the module's run and the script's compare whole.

Standard output is split by thread: the main thread's text goes on to the
real stream as it is written (it must be the suite's report, in order), each
other thread's text is kept and must be the exact lines of its own checks,
in the order it made them.
"""

import os
import random
import sys
import threading
import time
import traceback

V = None  # the running suite module, once section A has started
PLAN = {}
MAIN = threading.main_thread()
threads = []
stop = threading.Event()
texts = {}  # thread name: what it wrote to standard output
made = {}  # thread name: [(label, cond)] of the checks it made
caught = {}  # thread name: the distinct endings of its checks that raised
events = {}  # thread name: the tool events of the suite's frames
subs = []  # what another interpreter's import of the module ended with


def _suite_frame(code):
    name = code.co_filename
    return name == "scripts/vendrik" or name.endswith("/scripts/vendrik.py")


def _shown(code):
    # the script's frames under the module's names
    return {"<module>": "init scripts.vendrik", "check": "scripts.vendrik.check"}.get(
        code.co_name, code.co_name)


class Split:
    """sys.stdout: the main thread's text to the real stream, the others'
    kept apart. The main thread now and then lets the others run in the
    middle of a print (between its text and its newline)."""

    def __init__(self, real, seed, yields):
        self.real = real
        self.rng = random.Random(seed)
        self.yields = yields

    def write(self, text):
        me = threading.current_thread()
        if me is MAIN:
            if "check" not in CODES:
                caller = sys._getframe(1).f_code
                if _suite_frame(caller) and _shown(caller) == "scripts.vendrik.check":
                    CODES["check"] = caller
            written = self.real.write(text)
            if threads and self.rng.random() < self.yields:
                time.sleep(0)  # another thread's check may come between two writes
            return written
        if PLAN.get("print_raises") and text != "\n" and len(made.get(me.name, ())) % 3 == 1:
            raise OSError("the host's stream refuses this thread")
        texts.setdefault(me.name, []).append(text)
        return len(text)

    def flush(self):
        self.real.flush()

    def __getattr__(self, name):
        return getattr(self.real, name)


def _entries(exc):
    """The suite's entries of a traceback, as (function, line)."""
    return [(_shown(f.f_code), line) for f, line in traceback.walk_tb(exc.__traceback__)
            if _suite_frame(f.f_code)]


class AsyncStop(Exception):
    pass


def _worker(index):
    me = threading.current_thread()
    mine = made.setdefault(me.name, [])
    rng = random.Random(PLAN["seed"] * 100 + index)
    while True:
        try:
            while not stop.is_set() or len(mine) < PLAN.get("least", 4):
                _one_check(index, mine, rng)
            return
        except AsyncStop:
            # delivered anywhere: in check's frame or in this thread's own code
            caught.setdefault(me.name, set()).add("AsyncStop")


def _one_check(index, mine, rng):
    label = f"T{index}.{len(mine)}"
    cond = True if PLAN.get("all_pass") else len(mine) % 4 != 0
    try:
        if PLAN.get("keywords"):
            V.check(name=label, cond=cond, detail="thr")
        else:
            V.check(label, cond, "thr")
    except AsyncStop:
        mine.append((label, None))
        raise
    except Exception as exc:
        caught.setdefault(threading.current_thread().name, set()).add(
            f"{type(exc).__name__}: {exc} at {_entries(exc)}")
        mine.append((label, None))
        return
    mine.append((label, cond))
    sleep = PLAN.get("sleep")
    if sleep:
        time.sleep(sleep)
    if rng.random() < PLAN.get("own_frames", 0):
        _run_codes_of_own()


CODES = {}  # the suite's code objects, taken from its frames
own_runs = []


def _run_codes_of_own():
    """The suite's code objects run in frames of this thread's own: the
    body with exec, check's as a function of the host's."""
    import types
    own_runs.extend(sorted(CODES))
    for name, code in sorted(CODES.items()):
        try:
            if name == "check":
                types.FunctionType(code, {})("own", True, "")
            else:
                exec(code, {"__name__": "own"})
        except Exception as exc:
            caught.setdefault(threading.current_thread().name, set()).add(
                f"own {name}: {type(exc).__name__}")


def _tracer(frame, event, arg):
    if _suite_frame(frame.f_code):
        events.setdefault(threading.current_thread().name, []).append(
            (event, _shown(frame.f_code), frame.f_lineno))
    return _tracer


def _profiler(frame, event, arg):
    if _suite_frame(frame.f_code) and event in ("call", "return"):
        events.setdefault(threading.current_thread().name, []).append(
            ("p" + event, _shown(frame.f_code), frame.f_lineno))


def _monitor():
    mon = sys.monitoring
    tool = mon.PROFILER_ID
    mon.use_tool_id(tool, "threads")
    E = mon.events

    def record(kind):
        def callback(code, at, *rest):
            # at: a line for LINE, else an offset, which the two codes need not share
            if _suite_frame(code):
                events.setdefault(threading.current_thread().name, []).append(
                    (kind, _shown(code), at if kind == "LINE" else ""))
        return callback
    for kind in ("PY_START", "PY_RETURN", "LINE", "PY_UNWIND", "RAISE"):
        mon.register_callback(tool, getattr(E, kind), record(kind))
    mon.set_events(tool, E.PY_START | E.PY_RETURN | E.LINE | E.PY_UNWIND | E.RAISE)


def _excepthook(args, default=threading.excepthook):
    # an asynchronous exception can still arrive where no handler of the
    # thread's own stands (3.13 delivers one at a loop's test past its try)
    if args.exc_type is AsyncStop:
        caught.setdefault(args.thread.name, set()).add("AsyncStop")
    else:
        default(args)


def start(plan):
    """In the prelude: the plan, standard output split by thread, the tools."""
    PLAN.update(plan)
    threading.excepthook = _excepthook
    sys.stdout = Split(sys.stdout, plan["seed"], plan.get("yields", 0.2))
    if plan.get("switch"):
        sys.setswitchinterval(plan["switch"])
    tools = plan.get("tools", ())
    if "threading.settrace" in tools:
        threading.settrace(_tracer)
        sys.settrace(_tracer)
    if "threading.setprofile" in tools:
        threading.setprofile(_profiler)
        sys.setprofile(_profiler)
    if "monitoring" in tools:
        _monitor()


def _unaddable():
    saved = V.PASS
    V.PASS = object()
    try:
        V.check("P", True)
    except TypeError as exc:
        caught.setdefault("P", set()).add(f"{type(exc).__name__}: {exc} at {_entries(exc)}")
    finally:
        V.PASS = saved


def _interpreter_run(config, code):
    """Runs code in a new interpreter, "legacy" or "isolated": None, or
    "Type: message" of what it raised (3.12's module for it raises its own
    error)."""
    try:
        import _interpreters
    except ImportError:
        import _xxsubinterpreters as _interpreters
    if not hasattr(_interpreters, "exec"):
        iid = _interpreters.create(isolated=config == "isolated")
        try:
            _interpreters.run_string(iid, code)
        except _interpreters.RunFailedError as exc:
            kind, _, message = str(exc).partition(": ")
            return kind.split("'")[1].rpartition(".")[2] + ": " + message
        finally:
            _interpreters.destroy(iid)
        return None
    iid = _interpreters.create(config)
    try:
        err = _interpreters.exec(iid, code)
    finally:
        _interpreters.destroy(iid)
    return f"{err.type.__name__}: {err.msg}" if err else None


def _other_interpreters(root):
    """Another interpreter of the process imports the module while the suite
    runs in this one."""
    code = f"import sys\nsys.path.insert(0, {root!r})\nimport scripts.vendrik\n"
    for config in ("legacy", "isolated"):
        err = _interpreter_run(config, code)
        subs.append(f"SUB {config} {err}" if err else f"SUB {config} loaded")
    try:
        from concurrent import interpreters
    except ImportError:
        return
    other = interpreters.create()
    try:
        other.exec(code)
        subs.append("SUB concurrent.interpreters loaded")
    except interpreters.ExecutionFailed as exc:
        subs.append(f"SUB concurrent.interpreters {exc.excinfo.type.__name__}: {exc.excinfo.msg}")
    finally:
        other.close()


def _start_threads():
    for index in range(PLAN.get("threads", 1)):
        t = threading.Thread(target=_worker, args=(index,), name=f"T{index}", daemon=True)
        threads.append(t)
    if "host.settrace" in PLAN.get("tools", ()):
        # a line tracer in the host's thread only
        def traced(index, target=_worker):
            sys.settrace(_tracer)
            target(index)
        threads[0]._target = traced
    for t in threads:
        t.start()


def _stop_threads():
    stop.set()
    for t in threads:
        t.join()


def at_case(case):
    """Called by the host's classifier with the case number, 1 to 11."""
    global V
    V = sys.modules["scripts.vendrik"]
    if case == 1:
        caller = sys._getframe(2).f_code
        if _suite_frame(caller):
            CODES["body"] = caller
        _start_threads()
    if case == 1 and PLAN.get("interpreters"):
        t = threading.Thread(target=_other_interpreters, args=(os.getcwd(),), name="I")
        threads.append(t)
        t.start()
    if case == PLAN.get("async_at"):
        import ctypes
        set_async = ctypes.pythonapi.PyThreadState_SetAsyncExc
        set_async.argtypes = (ctypes.c_ulong, ctypes.py_object)
        for t in threads:
            set_async(t.ident, AsyncStop)
        time.sleep(0.01)
    if case == PLAN.get("raise_in_check_at"):
        # a thread whose check raises at line 47 while this one waits for it
        t = threading.Thread(target=_unaddable, name="P")
        threads.append(t)
        t.start()
        t.join()
    if case == 11 and PLAN.get("until") == "A11":
        _stop_threads()


def finish():
    """After the import, whatever ended it: the threads stopped (after some
    more checks where the plan says so), then what they did, on stderr."""
    if PLAN.get("until") == "after":
        for t in threads:
            # more checks after the suite has ended
            ended_at = len(made.get(t.name, ()))
            while t.is_alive() and len(made.get(t.name, ())) < ended_at + 3:
                time.sleep(0.001)
    _stop_threads()
    sys.settrace(None)
    threading.settrace(None)
    sys.setprofile(None)
    threading.setprofile(None)
    if "monitoring" in PLAN.get("tools", ()):
        sys.monitoring.set_events(sys.monitoring.PROFILER_ID, 0)
        sys.monitoring.free_tool_id(sys.monitoring.PROFILER_ID)
    out = sys.__stderr__
    for t in threads:
        lines = []
        for label, cond in made.get(t.name, ()):
            if cond is True:
                lines.append(f"  ✓ {label}\n")
            elif cond is False:
                lines.append(f"  ✗ {label} thr\n")
        text = "".join(texts.get(t.name, ()))
        if PLAN.get("async_at") or PLAN.get("print_raises"):
            # a check that raised may have printed its line or not
            ok = all(line in text for line in lines)
        else:
            ok = text == "".join(lines)
        out.write(f"THREAD {t.name} {'its lines as its checks made them' if ok else 'WRONG: ' + repr(text[:300]) + ' ' + repr(lines[:5])}\n")
        for ending in sorted(caught.get(t.name, ())):
            out.write(f"THREAD {t.name} raised {ending}\n")
    for name in ["MainThread"] + [t.name for t in threads]:
        got = events.get(name)
        if got is None:
            continue
        if name == "MainThread":
            out.write(f"EVENTS {name} {got}\n")
        else:
            # each check's events apart; the distinct ones in order of first use
            calls, current = [], []
            for event in got:
                current.append(event)
                if event[0] in ("return", "preturn", "PY_RETURN", "PY_UNWIND"):
                    if current not in calls:
                        calls.append(current)
                    current = []
            out.write(f"EVENTS {name} {len(calls)} kinds: {sorted(map(repr, calls))}\n")
    if own_runs:
        out.write(f"OWN FRAMES RAN {sorted(set(own_runs))}\n")
    for line in subs:
        out.write(line + "\n")
    passes = sum(1 for t in threads for _, cond in made.get(t.name, ()) if cond is True)
    fails = sum(1 for t in threads for _, cond in made.get(t.name, ()) if cond is False)
    if V is not None and not PLAN.get("async_at") and not PLAN.get("print_raises"):
        # the counters hold the suite's checks and every thread's
        out.write(f"COUNTERS beyond the threads' {V.PASS - passes} {V.FAIL - fails}\n")
