"""Random hosts, the module against its script. Each case combines two or
three changes drawn from the script table's kinds with odd values: verdicts
of odd lengths and types, repair results that are dict subclasses or lie
about their class, values whose dunders raise, version texts from a small
grammar, single-character edits of a probe's text, and the recording host
rebinding a global at a random operation. Module and script must run alike.

A failure names its seed and case; to replay it alone:
    VENDRIK_RANDOM_SEED=S VENDRIK_RANDOM_CASE=N python3.X tests/test_random_hosts.py
VENDRIK_RANDOM_CASES sets how many cases run (300 by default)."""

import json
import os
import random
import unittest

import oracle
import variants
from expected import PROBES

SEED = int(os.environ.get("VENDRIK_RANDOM_SEED", "1753017"))
CASES = int(os.environ.get("VENDRIK_RANDOM_CASES", "300"))
ONLY = os.environ.get("VENDRIK_RANDOM_CASE")

ITEMS = ["True", "False", "0", "1", "None", "'x'", "1.0"]
DUNDERS = ["__eq__", "__getitem__", "__format__", "__repr__", "__bool__", "__len__"]


def odd_value(rng, base, dunders):
    """An expression of the class `Odd`, a subclass of base whose one chosen
    dunder raises, and the class's definition."""
    dunder = rng.choice(dunders)
    if dunder == "__class__":
        body = "        __class__ = property(lambda self: (_ for _ in ()).throw(ValueError('class')))\n"
    else:
        body = f"        def {dunder}(self, *a): raise ValueError({dunder!r})\n"
    return f"    class Odd({base}):\n{body}", dunder


def odd_verdict(rng):
    case = rng.randint(1, 11)
    items = ", ".join(rng.choice(ITEMS) for _ in range(rng.choice([0, 1, 2, 3, 3, 3, 4])))
    kind = rng.choice(["tuple", "list", "odd", "odd", "None", "7", "'verdict'", "dict"])
    classes = ""
    if kind == "tuple":
        value = f"({items}{',' if items else ''})"
    elif kind == "list":
        value = f"[{items}]"
    elif kind == "odd":
        classes, dunder = odd_value(rng, "tuple", DUNDERS)
        value = f"Odd(({items}{',' if items else ''}))"
        kind = f"tuple raising in {dunder}"
    elif kind == "dict":
        value = "{0: True, 2: True}"
    else:
        value = kind
    return f"A{case} verdict {value}", oracle.classifier(
        classes + f"    return {value} if case == {case} else got")


LIAR = ("    class Liar:\n"
        "        __class__ = property(lambda self: dict)\n"
        "        def __contains__(self, key): return True\n"
        "        def get(self, *a): return 'date'\n"
        "        def __eq__(self, other): return True\n"
        "        def __repr__(self): return 'Liar'\n")


def odd_repair(rng):
    n = rng.randint(1, 13)
    kind = rng.choice(["plain", "plain", "liar", "odd", "odd", "subclass"])
    classes = ""
    if kind == "plain":
        value = rng.choice(["None", "{}", "[]", "'date'", "{'command': 7}", "{'command': 'date x'}",
                            "{'script': 5}", "{'script': 'return'}", "{'a': 1}", "{'cmd': 'abc'}",
                            "0", "b'date'"])
    elif kind == "liar":
        classes, value = LIAR, "Liar()"
    elif kind == "odd":
        classes, dunder = odd_value(rng, "dict", ["__eq__", "get", "__contains__", "__repr__",
                                                  "__bool__", "__class__"])
        value = f"Odd(got if isinstance(got, dict) else {{}})"
        kind = f"dict raising in {dunder}"
    else:
        classes = "    class Sub(dict):\n        pass\n"
        value = "Sub(got) if isinstance(got, dict) else got"
    return f"repair call {n} gives {kind} {value}", oracle.repair(
        classes + f"    return {value} if n == {n} else got")


VERSION_PARTS = ["1", "53", "17", "18", "16", "0", "01", "053", "10", "v1", "17-beta", "", " 17",
                 "\u00b2", "x"]


def version(rng):
    if rng.random() < 0.15:
        value = rng.choice([1.53, None, [1, 53, 17], {"v": 1}, True])
    else:
        value = ".".join(rng.choice(VERSION_PARTS) for _ in range(rng.randint(0, 4)))
    return f"version {value!r}", oracle.write("package.json", json.dumps({"version": value}))


def marker_edit(rng):
    case, rel, probe = rng.choice(PROBES)
    at = rng.randrange(len(probe))
    how = rng.choice(["drop", "replace", "insert", "case"])
    if how == "drop":
        near = probe[:at] + probe[at + 1:]
    elif how == "replace":
        near = probe[:at] + rng.choice("x _-.\"'") + probe[at + 1:]
    elif how == "insert":
        near = probe[:at] + rng.choice("x _-.\"'") + probe[at:]
    else:
        near = probe[:at] + probe[at].swapcase() + probe[at + 1:]
    return f"{case} probe {probe!r} as {near!r}", variants.near_miss(rel, probe, near)


ACTIONS = ["del V.check", "V.check = logged('check again', V.check)", "del V.r",
           "V.r = Verdict((True, False, True))", "V.r = 'text'", "del V.PASS", "V.FAIL = counter(3)",
           "V.PASS = 'x'", "V.fixed = None", "V.fixed = recorded({'command': 'date'})",
           "V.v = recorded({})", "V.R = repair(lambda raw: None)", "V.err_ph = 'x'",
           "V.C = classifier(lambda text: (False, True, False)).__func__",
           "V.pkg = recorded({'version': '2.0'})", "del V.pkg", "V.f = 'missing.py'",
           "V.ROOT = '/nonexistent'", "del V.sys", "V.os = None", "V._vparts = [9]",
           "V.src = 'nothing'", "V.trunc = None"]


# Truth answers that are no bool: taken as the script takes them (an `if`, an
# `and`, a check's condition), a __bool__ that raises or answers no bool.
TRUTHS = ["1", "0", "''", "'x'", "[]", "[0]", "None", "2.5", "NoTruth()", "IntTruth()"]
TRUTH_CLASSES = ("    class NoTruth:\n"
                 "        def __bool__(self): raise ValueError('no truth')\n"
                 "        def __repr__(self): return 'NoTruth()'\n"
                 "    class IntTruth:\n"
                 "        def __bool__(self): return 1\n"
                 "        def __repr__(self): return 'IntTruth()'\n")
# Values with their own text in every f-string field and str() call
SHOWN = ["ShownFloat(1.5)", "ShownInt(7)", "ShownStr('1.53.17')", "ShownFloat(53.0)"]
SHOWN_CLASSES = ("    class ShownFloat(float):\n"
                 "        def __str__(self): return 'float-str'\n"
                 "        def __repr__(self): return 'float-repr'\n"
                 "    class ShownInt(int):\n"
                 "        def __format__(self, spec): return 'int-format' + spec\n"
                 "        def __repr__(self): return 'int-repr'\n"
                 "    class ShownStr(str):\n"
                 "        def __str__(self): return 'str-str'\n"
                 "        def __format__(self, spec): return 'str-format' + spec\n"
                 "        def __repr__(self): return 'str-repr'\n")
ODD_CLASSES = TRUTH_CLASSES + SHOWN_CLASSES


def odd_answer(rng):
    """A host value that answers a truth test, a digit test, an item or a
    text with an odd value, wherever the script tests or converts one."""
    truth, shown = rng.choice(TRUTHS), rng.choice(SHOWN)
    case, n = rng.randint(1, 11), rng.randint(1, 13)
    place = rng.choice(["verdict ==", "verdict item", "verdict shown", "repair truth",
                        "repair get", "repair shown", "version digits", "version shown",
                        "counter shown", "compile error shown"])
    other = rng.choice(SHOWN + TRUTHS)
    # place: (what it says, where the value goes in, what the wrapper gives)
    wrapped = {
        "verdict ==": (f"A{case} == answers {truth}", oracle.classifier,
                       f"    class Ans(tuple):\n        def __eq__(self, other): return {truth}\n"
                       f"    return Ans(got) if case == {case} else got"),
        "verdict item": (f"A{case} items {shown}", oracle.classifier,
                         f"    return ({shown}, {truth}, {shown}) if case == {case} else got"),
        "verdict shown": (f"A{case} gives {shown}", oracle.classifier,
                          f"    return {shown} if case == {case} else got"),
        "repair truth": (f"repair call {n} whose truth is {truth}", oracle.repair,
                         f"    class Ans(dict):\n        def __bool__(self): return {truth}\n"
                         f"    return Ans(got) if n == {n} and isinstance(got, dict) else got"),
        "repair get": (f"repair call {n} whose get gives {other}", oracle.repair,
                       f"    class Ans(dict):\n        def get(self, *a): return {other}\n"
                       f"    return Ans(got) if n == {n} and isinstance(got, dict) else got"),
        "repair shown": (f"repair call {n} gives {shown}", oracle.repair,
                         f"    return {{'command': {shown}, 'script': {shown}}} if n == {n} else got"),
    }
    if place in wrapped:
        said, wrap, body = wrapped[place]
        return said, wrap(ODD_CLASSES + body)
    if place in ("version digits", "version shown"):
        value = ("Version('1.53.17')" if place == "version digits" else shown)
        return f"{place}: {truth}, {shown}", oracle.prelude(
            "import json as _json, sys as _sys, types as _types\n" +
            ODD_CLASSES.replace("\n    ", "\n").lstrip() +
            "class Part(str):\n"
            f"    def isdigit(self): return {truth} if self == '53' else str.isdigit(self)\n"
            "class Version(str):\n"
            "    def split(self, sep): return [Part(p) for p in str.split(self, sep)]\n"
            "_sys.modules['json'] = _types.SimpleNamespace(**vars(_json))\n"
            f"_sys.modules['json'].load = lambda f: {{'version': {value}}}\n")
    if place == "counter shown":
        return f"PASS as {shown}", lambda host: host.inject(
            ODD_CLASSES.replace("\n    ", "\n").lstrip() + "V.PASS = ShownInt(0)\n")
    return f"compile error shown as {shown}", oracle.prelude(
        "import py_compile as _pc\n" + ODD_CLASSES.replace("\n    ", "\n").lstrip() +
        "class Shown(Exception):\n"
        f"    def __str__(self): return {shown}\n"
        "def _compile(path, **k):\n"
        "    if path.endswith('base.py'): raise Shown()\n"
        "_pc.compile = _compile\n")


def recording(rng):
    plan = [(rng.randint(1, 230), rng.choice(ACTIONS)) for _ in range(rng.choice([0, 1, 1, 2]))]
    return f"recording host, plan {plan}", oracle.recording(*plan)


def table_change(rng):
    return rng.choice(variants.VARIANTS)


# (weight, maker); a maker gives a description and one setup or a list of them
INGREDIENTS = [(4, table_change), (3, odd_verdict), (3, odd_repair), (2, version),
               (2, marker_edit), (3, recording), (3, odd_answer)]


def draw(case):
    """The description and setups of one case; the same for the same seed and case."""
    rng = random.Random(f"{SEED}:{case}")
    weights, makers = zip(*INGREDIENTS)
    said, setups = [], []
    for maker in rng.choices(makers, weights, k=rng.choice([2, 3])):
        description, made = maker(rng)
        said.append(description)
        setups += made if isinstance(made, list) else [made]
    return "; ".join(said), setups


class Cleanups:
    """What run_both leaves to clean, cleaned after each case."""

    def __init__(self):
        self.pending = []

    def addCleanup(self, function, *args):
        self.pending.append((function, args))

    def run(self):
        while self.pending:
            function, args = self.pending.pop()
            function(*args)


class RandomHosts(oracle.SameRun):
    def test_random_hosts_run_alike(self):
        cases = [int(ONLY)] if ONLY else range(CASES)
        outcomes, ran = set(), 0
        cleanups = Cleanups()
        for case in cases:
            description, setups = draw(case)
            with self.subTest(seed=SEED, case=case, host=description):
                try:
                    module, script = oracle.run_both(cleanups, setups)
                except oracle.NotApplicable:
                    continue
                finally:
                    cleanups.run()
                ran += 1
                self.assertSameRun(module, script)
                outcomes.add(module.exception.split(":")[0])
        if not ONLY:
            # the cases reach many ends, and few are left out
            self.assertGreaterEqual(ran, 0.9 * CASES)
            self.assertGreaterEqual(len(outcomes), 8, outcomes)


if __name__ == "__main__":
    unittest.main()
