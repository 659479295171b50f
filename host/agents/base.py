"""Common agent machinery: tool calls streamed by the models."""

import json
import re

_SCALAR = re.compile(r"-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null")
_PARTIAL_ESCAPE = re.compile(r"\\u[0-9a-fA-F]{0,3}$")
_CLOSERS = {"{": "}", "[": "]"}
_DELIMITERS = " \t\r\n,]}"


def _loads(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


def _close(parts, stack):
    return "".join(parts) + "".join(_CLOSERS[c] for c in reversed(stack))


def _drop_trailing_comma(parts):
    for i in range(len(parts) - 1, -1, -1):
        if parts[i] == ",":
            del parts[i]
            return


def _repair(text):
    """Best effort for a cut-off or slightly broken JSON object or array."""
    parts = []  # the repaired text so far
    stack = []  # open containers
    # per container: "key", "key,", "colon", "value", "value,", "comma"
    state = []
    best = None  # the last point where closing the open containers is valid

    def mark():
        nonlocal best
        best = (len(parts), list(stack))

    i, n = 0, len(text)
    while i < n:
        ch = text[i]
        here = state[-1] if state else "top"
        if ch in " \t\r\n":
            parts.append(ch)
            i += 1
        elif ch == '"':
            j, escaped = i + 1, False
            while j < n:
                c = text[j]
                if escaped:
                    escaped = False
                elif c == "\\":
                    escaped = True
                elif c == '"':
                    break
                j += 1
            if j >= n:
                # cut off inside a string: a value is closed, a key dropped
                if here not in ("value", "value,"):
                    break
                body = text[i + 1:]
                if escaped:
                    body = body[:-1]  # a dangling single backslash
                for candidate in (body, _PARTIAL_ESCAPE.sub("", body)):
                    fixed = _loads(_close(parts + ['"', candidate, '"'], stack))
                    if fixed is not None:
                        return fixed
                break
            token = text[i:j + 1]
            if here in ("key", "key,"):
                state[-1] = "colon"
            elif here in ("value", "value,"):
                state[-1] = "comma"
            else:
                break
            parts.append(token)
            if state[-1] == "comma":
                mark()
            i = j + 1
        elif ch in "{[":
            if here in ("value", "value,"):
                state[-1] = "comma"
            elif here != "top" or stack:
                break
            parts.append(ch)
            stack.append(ch)
            state.append("key" if ch == "{" else "value")
            mark()
            i += 1
        elif ch in "}]":
            if not stack or ch != _CLOSERS[stack[-1]] or here in ("colon", "value") and ch == "}":
                break
            if here in ("key,", "value,"):
                _drop_trailing_comma(parts)  # a comma before the closer
            parts.append(ch)
            stack.pop()
            state.pop()
            if not stack:
                return _loads("".join(parts))
            mark()
            i += 1
        elif ch == ",":
            if here != "comma":
                break
            parts.append(ch)
            state[-1] = "key," if stack[-1] == "{" else "value,"
            i += 1
        elif ch == ":":
            if here != "colon":
                break
            parts.append(ch)
            state[-1] = "value"
            i += 1
        else:
            match = _SCALAR.match(text, i)
            if here not in ("value", "value,") or match is None:
                break
            end = match.end()
            if end < n and text[end] not in _DELIMITERS:
                break  # a number or literal cut off or misspelt
            parts.append(match.group())
            state[-1] = "comma"
            mark()
            i = end
    if best is None:
        return None
    length, open_containers = best
    return _loads(_close(parts[:length], open_containers))


def _repair_json_args(raw):
    """The arguments of a streamed tool call as a dict, or None.

    v1.53.17-args-repair: valid JSON is parsed as it is; otherwise a text cut
    off inside a string, after a key or inside nested containers, or broken by
    a trailing comma or a bare quote, is repaired to its longest valid prefix.
    """
    if not isinstance(raw, str):
        return None
    text = raw.strip()
    if not text:
        return None
    value = _loads(text)
    if value is None:
        value = _repair(text)
    return value if isinstance(value, dict) else None


class BaseAgent:
    def __init__(self, name):
        self.name = name
        self.raw_input_fallbacks = 0

    def parse_tool_call(self, call):
        """The name and argument dict of one streamed tool call."""
        _raw_args = call.get("function", {}).get("arguments", "")
        # v1.53.17-args-repair: repair before falling back to the raw input
        args = _repair_json_args(_raw_args)
        if args is None:
            self.raw_input_fallbacks += 1
            args = {"raw_input": _raw_args}
        return call.get("function", {}).get("name", ""), args
