"""The tool-event recorder: every event tools see of the suite's frames, and
the suite's frames kept where a plan's code ran. Copied into a host tree as
_events.py beside _recording.py (tests/host_recorder.py) and _points.py
(tests/host_points.py), whose line tracer it shares.

events(): every trace event and sys.monitoring event of the suite's frames
writes a line "EV ...", and the suite's frames on the stack where a plan's
code runs are kept, their lines written by kept() at the end."""

import sys

import _points
from _recording import FRAMES, is_suite, is_suite_code

_err = sys.__stderr__
_EVENTS = False
_KEPT = []  # the suite's frames where a plan's code ran, innermost first


def traced(frame, event, arg):
    """A line tracer's event in a suite frame (the points' tracer is the
    one tracer), written where events() asked for them."""
    if _EVENTS:
        what = type(arg[1]).__name__ if event == "exception" else ""
        _err.write(f"EV trace {event} {FRAMES.get(frame.f_code.co_name, frame.f_code.co_name)} "
                   f"{frame.f_lineno} {what}\n")


def keep(frame):
    """The suite's frames on the stack from `frame` out, kept where events()
    asked for them."""
    if _EVENTS:
        while frame is not None:
            if is_suite(frame):
                _KEPT.append(frame)
            frame = frame.f_back


def kept():
    """The line each kept frame stands at now that the run is over."""
    for frame in _KEPT:
        _err.write(f"KEPT {FRAMES.get(frame.f_code.co_name, frame.f_code.co_name)} "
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
    _points.trace()
    m = sys.monitoring
    m.use_tool_id(4, "events")
    disable = m.DISABLE

    def on(kind, extra, can_disable):
        def callback(code, offset, *args):
            if not is_suite_code(code):
                return disable if can_disable else None
            lines = _code_lines(code)
            _err.write(f"EV monitor {kind} {FRAMES.get(code.co_name, code.co_name)} "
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
        if not is_suite_code(code):
            return disable
        if code not in started:
            started.add(code)
            m.set_local_events(4, code, local)
        _err.write(f"EV monitor PY_START {FRAMES.get(code.co_name, code.co_name)} "
                   f"{_code_lines(code).get(offset)} \n")

    def line(code, number):
        if not is_suite_code(code):
            return disable
        _err.write(f"EV monitor LINE {FRAMES.get(code.co_name, code.co_name)} {number}\n")
    m.register_callback(4, m.events.PY_START, start)
    m.register_callback(4, m.events.LINE, line)
    m.set_events(4, everywhere | m.events.PY_START)

