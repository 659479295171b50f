"""scripts/vendrik, the suite as a plain script, against the module: the same
report, status, exception and script lines on every host variant, and every
line a traceback entry names holds the statement it stands for."""

import ast
import dis
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import test_hostile
from expected import B_INPUTS, LABELS, PROBES
from script_lines import CHECK_STATEMENTS, SUITE_STATEMENTS
from support import (BUILD, REPO, SCRIPT, SCRIPT_FRAMES, SUITE, Host, Result,
                     _text, failed, full_report, install_recorder, module_in, wrap_classifier,
                     wrap_repair)
from test_sections import CHECK_RAISES_ON_FAILURE


def classifier(body):
    return lambda host: wrap_classifier(host, body)


def repair(body):
    return lambda host: wrap_repair(host, body)


def edit(rel, old, new):
    return lambda host: host.edit(rel, old, new)


def write(rel, content):
    return lambda host: host.write(rel, content)


def remove(rel):
    return lambda host: host.remove(rel)


def prelude(code):
    return lambda host: {"prelude": code}


def env(**values):
    return lambda host: {"env": values}


def options(**values):
    return lambda host: values


def recording(*plan):
    """The recording host (support.RECORDER): every operation the suite
    performs on the verdicts, the repair results, the manifest, check and the
    counters writes a line to stderr. plan: (at, code) pairs, code run at an
    operation: its number, or the first whose line holds a text (anchored:
    "OP dict#8 ==", since verdict#8's lines hold "dict#8 ==")."""
    def setup(host):
        imports = install_recorder(host)
        host.append("agents/main_agent.py",
                    "\nimport sys as _rsys\nimport _recording\n"
                    "MainAgent._classify_llm_error = _recording.classifier("
                    "MainAgent._classify_llm_error)\n"
                    "_recording.install(_rsys.modules['scripts.vendrik'])\n")
        host.append("agents/base.py", "\nimport _recording\n"
                    "_repair_json_args = _recording.repair(_repair_json_args)\n")
        return {"prelude": imports + f"_recording.start({[list(p) for p in plan]!r})\n"}
    return setup


def handling(exception):
    """The import made while the importer handles `exception` (an except
    block of its own); last of a variant's setups."""
    import textwrap
    from support import _TRACED_IMPORT
    return lambda host: {"then_import": False, "prelude": (
        "import traceback as _tb\ntry:\n"
        f"    raise {exception}\n"
        "except Exception:\n" + textwrap.indent(_TRACED_IMPORT, "    "))}


# An isinstance of the host's in the builtins before the import, one the
# suite's frames do not call (they call the module's own, which tests what
# the interpreter's does); a C callable, so that a failing test shows no
# frame of its own
HOST_ISINSTANCE = prelude("import builtins, functools\n"
                          "builtins.isinstance = functools.partial(builtins.isinstance)\n")


def host_open(rel, read):
    """A builtin open of the host's, in place before the import: its files
    are objects of its own, whose read answers `read`, an expression of the
    file's text, for the file rel."""
    return prelude("import builtins, sys\n"
                   "class _File:\n"
                   "    def __init__(self, file, path): self._file, self._path = file, path\n"
                   "    def read(self):\n"
                   "        text = self._file.read()\n"
                   f"        return ({read}) if self._path == {rel!r} else text\n"
                   "    def close(self): self._file.close()\n"
                   "_open = builtins.open\n"
                   "def _host_open(path, *a, **k):\n"
                   "    # the suite's files its own, everyone else's (the traceback printer's) real\n"
                   "    if not sys._getframe(1).f_code.co_filename.endswith(('scripts/vendrik', 'vendrik.py')):\n"
                   "        return _open(path, *a, **k)\n"
                   "    return _File(_open(path, *a, **k), path)\n"
                   "builtins.open = _host_open\n")


# the files the suite reads, and the one it hands to json.load
READ_FILES = ("agents/main_agent.py", "core/llm.py", "agents/base.py", "core/tool_dispatcher.py",
              "package.json")


# Host code that writes what the interpreter says is being handled (and,
# for a failed compile check, deletes the suite's e) at each check.
SAYS_HANDLED = ("_real = V.check\n"
                "def _check(name, cond, detail=''):\n"
                "    sys.__stderr__.write(f'HANDLED {name[:8]} {sys.exception()!r}\\n')\n"
                "    if cond is False and name.startswith('compile'):\n"
                "        del V.e\n"
                "    return _real(name, cond, detail)\n"
                "V.check = _check\n")


def interpreter(*args):
    """Interpreter options; the script's files left to the collector stay quiet."""
    return options(args=("-W", "ignore::ResourceWarning", *args))


def near_miss(rel, probe, near):
    """The probe's text in rel replaced by a near miss, once the host modules
    are loaded, so that the suite reaches section C whatever the edit breaks."""
    return prelude("import agents.main_agent, agents.base\n"
                   "from pathlib import Path as _Path\n"
                   f"_p = _Path({rel!r})\n"
                   f"_p.write_text(_p.read_text(encoding='utf-8').replace({probe!r}, {near!r}),"
                   " encoding='utf-8')\n")


def near_misses():
    """(case, file, probe, near miss) for every probe with its first or its
    last character dropped."""
    for case, rel, probe in PROBES:
        for near in (probe[1:], probe[:-1]):
            yield case, rel, probe, near


# Host code that writes the suite's own names, from ast on, when the process
# ends. Left out: the registry of the ResourceWarnings that the script's
# unclosed files raise (the module closes them at once), and the __test__
# that the module binds after an exit request that returns.
GLOBALS_AT_EXIT = ("import atexit\n"
                   "def _suite_names():\n"
                   "    names = [n for n in V.__dict__ if n not in ('__warningregistry__', '__test__')]\n"
                   "    sys.__stderr__.write('GLOBALS ' + ' '.join(names[names.index('ast'):]) + '\\n')\n"
                   "atexit.register(_suite_names)\n")

# agents.main_agent as a package beside the module file (which section C
# still reads), MainAgent its submodule holding the file's classifier.
AGENT_PACKAGE = [
    write("agents/main_agent/__init__.py", ""),
    write("agents/main_agent/MainAgent.py",
          "_source = {}\n"
          "exec(compile(open(__file__.replace('main_agent/MainAgent.py', 'main_agent.py'),"
          " encoding='utf-8').read(), 'agents/main_agent.py', 'exec'), _source)\n"
          "_classify_llm_error = _source['MainAgent']._classify_llm_error\n")]

# A rebinding at one operation of the recording host; whatever the suite
# looks up after it sees the new binding, whatever it holds already does not.
RECORDING_PLANS = [
    # A1: check is looked up before the comparison, r again after it
    ("OP verdict#1 ==", "del V.check"),
    ("OP verdict#1 ==", "V.r = 'rebound'"),
    # A5 and A9: check before the items
    ("OP verdict#5 [] 0", "V.check = logged('check again', V.check)"),
    ("OP verdict#9 [] 0", "del V.check"),
    # B1: check before R's call
    ("OP R call '{\"command\": \"ls -la\"}'", "del V.check"),
    # B2 and B3: fixed looked up anew for each use
    ("OP dict#2 in", "V.fixed = None"),
    ("OP dict#2 get", "V.fixed = recorded({'command': 'x'})"),
    # B4: get is called on what the truth test saw
    ("OP dict#3 bool", "V.v = None"),
    # B6: R looked up anew for the second call
    ("OP dict#5 ==", "V.R = repair(lambda raw: None)"),
    # B7: v looked up anew for the detail
    ("OP dict#8 ==", "V.v = 'seven'"),
    # C: a host text in src; check is looked up before the condition
    ("OP check call 'C1", "V.src = recorded(V.src)\nPLAN.append((\" find 'v1.53\", 'del V.check'))"),
    ("OP check call 'C2", "V.src = recorded(V.src)\nPLAN.append((\" in '_dedup\", 'del V.check'))"),
    ("OP check call 'C3", "V.src = recorded(V.src)\nPLAN.append((\" count 'v1.53\", 'del V.check'))"),
    # D: the joined path is made a text with str
    ("OP check call 'C8", "import os as _os, types as _t\n"
     "V.os = _t.SimpleNamespace(path=_t.SimpleNamespace(join=lambda *p: recorded(_os.path.join(*p))))"),
    # D: f read anew for each label
    ("OP check call 'compile core/llm.py'", "V.f = 'elsewhere.py'"),
    # D2: pkg["version"] read twice, _vparts after its binding
    ("OP dict#14 [] 'version'", "V.pkg = recorded({'version': '0.1'})"),
    ("OP str#24 int", "V._vparts = 'early'"),
    # the summary reads PASS, then FAIL; line 186 reads sys, then FAIL
    ("OP int#38 format", "del V.FAIL"),
    ("OP int#2 format", "V.FAIL = counter(1)"),
    ("OP int#2 bool", "del V.sys"),
    # check: PASS is counted before the label is formed
    ("OP int#1 += 1", "V.PASS = 'spoilt'"),
]



def plan_variant(at, code):
    return f"recording host, at {at}: {code}"


# The calls the host receives, in order, written to stderr.
LOG_CALLS = [
    classifier("    sys.stderr.write(f'CALL {text!r}\\n')\n    return got"),
    repair("    return got"),
]

ODD_RESULT = ("    class Odd(tuple):\n"
              "        def __eq__(self, other): raise ValueError('odd')\n"
              "        def __getitem__(self, i): raise ValueError('odd')\n"
              "        def __format__(self, spec): raise ValueError('odd')\n")

# results whose truth, repr or get raise, or whose equality is odd
ODD_REPAIR_CLASSES = test_hostile.OddResults.CLASSES

# (name, setups); every setup may return keyword arguments for Host.run
VARIANTS = [
    ("sample host", []),
    ("verdicts as lists", [classifier("    return list(got)")]),
    ("verdicts as integers", [classifier("    return tuple(int(x) for x in got)")]),
    ("A5 result of two items", [classifier("    return (True, False) if case == 5 else got")]),
    ("A5 item 0 false, no item 2", [classifier("    return (False,) if case == 5 else got")]),
    ("A9 result of one item", [classifier("    return (True,) if case == 9 else got")]),
    *[(f"A{case} call raises",
       [classifier(f"    if case == {case}: raise ValueError('odd')\n    return got")])
      for case in range(1, 12)],
    *[(f"A{case} result cannot be compared or shown",
       [classifier(ODD_RESULT + f"    return Odd(got) if case == {case} else got")])
      for case in range(1, 12)],
    ("A7 check deleted", [classifier("    if case == 7: del V.check\n    return got")]),
    # every lookup of C compares with a key of the same hash, which rebinds
    # err_ph: A1 reads err_ph after C
    ("a key colliding with C rebinds err_ph", [lambda host: host.inject(
        "class _SameHashAsC:\n"
        "    def __hash__(self): return hash('C')\n"
        "    def __eq__(self, other):\n"
        "        if 'err_ph' in V.__dict__: V.__dict__['err_ph'] = 'rebound'\n"
        "        return False\n"
        "V.__dict__[_SameHashAsC()] = None\n")]),
    # the verdict's comparison deletes check, looked up before it
    ("A1 comparison deletes check", [classifier(
        "    class Deletes(tuple):\n"
        "        def __eq__(self, other):\n"
        "            V.__dict__.pop('check', None)\n"
        "            return tuple.__eq__(self, other)\n"
        "    return Deletes(got) if case == 1 else got")]),
    ("A builtin C after A1", [
        classifier("    V.__dict__.pop('C', None)\n    return got"),
        prelude("import builtins\nbuiltins.C = lambda text: (False, True, False)\n")]),
    ("no agents package", [remove("agents")]),
    ("main agent module raises", [edit("agents/main_agent.py", "import re\n",
                                       "import re\nraise OSError('host broken')\n")]),
    ("no _classify_llm_error", [edit("agents/main_agent.py", "def _classify_llm_error",
                                     "def _classify_other")]),
    ("repair gives None", [repair("    return None")]),
    ("repair gives an empty dict for the empty text",
     [repair("    return {} if raw == '' else got")]),
    ("repair differs between calls", [repair(
        f"    return {{'call': n}} if raw in ({B_INPUTS['B6']!r}, {B_INPUTS['B8']!r}) else got")]),
    ("B2 result not a dict", [repair(f"    return 'date' if raw == {B_INPUTS['B2']!r} else got")]),
    # isinstance asks a value's __class__ when its type is no dict
    ("B2 result that says it is a dict", [repair(
        "    class Liar:\n"
        "        __class__ = property(lambda self: dict)\n"
        "        def __contains__(self, key): return True\n"
        "        def get(self, *a): return 'date'\n"
        "        def __repr__(self): return 'Liar'\n"
        f"    return Liar() if raw == {B_INPUTS['B2']!r} else got")]),
    ("B2 result whose __class__ raises", [repair(
        "    class Liar:\n"
        "        __class__ = property(lambda self: 1 / 0)\n"
        f"    return Liar() if raw == {B_INPUTS['B2']!r} else got")]),
    # the module's own isinstance (a host's in the builtins) when the
    # instance test raises: at B2's test, and at B3's after B2's said no
    *[(f"B{n} result whose __class__ raises, a host's isinstance", [HOST_ISINSTANCE, repair(
        "    class Liar:\n"
        f"        _asked = iter({'(list,)' if n == 3 else '()'})\n"
        "        __class__ = property(lambda self: next(Liar._asked, None) or 1 / 0)\n"
        "        def __repr__(self): return 'Liar'\n"
        f"    return Liar() if raw == {B_INPUTS['B2']!r} else got")]) for n in (2, 3)],
    ("B2 result a dict subclass, a host's isinstance", [HOST_ISINSTANCE, repair(
        "    class D(dict): pass\n"
        f"    return D(got) if raw == {B_INPUTS['B2']!r} else got")]),
    ("B3 command not a text",
     [repair(f"    return {{'command': 7}} if raw == {B_INPUTS['B2']!r} else got")]),
    ("B4 result without get", [repair(f"    return [1] if raw == {B_INPUTS['B4']!r} else got")]),
    ("B4 script not a text", [repair(
        f"    return {{'script': 5}} if raw == {B_INPUTS['B4']!r} else got")]),
    ("B7 call raises", [repair(f"    if raw == {B_INPUTS['B7']!r}: raise KeyError('b7')\n"
                               "    return got")]),
    ("B9 second call raises", [repair("    if raw is None: raise KeyError('none')\n    return got")]),
    ("R rebound after B1", [repair("    _sys.modules['scripts.vendrik'].R = lambda raw: None\n"
                                   "    return got")]),
    *[(f"odd repair result: {body.strip()}", [repair(ODD_REPAIR_CLASSES + body)]) for body in (
        "    return Eq(Raises()) if n == 1 else got",
        "    return Raises() if n == 2 else got",
        "    return Raises() if n == 3 else got",
        "    class G(dict):\n        def get(self, *a): return b'return'\n"
        "    return G(script='return') if n == 3 else got")],
    ("no agents/base.py", [remove("agents/base.py")]),
    ("markers missing in main_agent.py", [
        edit("agents/main_agent.py", "v1.53.17-backup-rescue", "v1.53.16-backup-rescue"),
        edit("agents/main_agent.py", "_seen_models", "_seen")]),
    ("C2 positions fail", [edit("agents/main_agent.py", "[v1.52.124] 显式标记才计入候选", "[v1.52.124]")]),
    ("no core/llm.py", [remove("core/llm.py")]),
    ("C5 second phrase missing", [edit("core/llm.py", "no channel available", "no channel")]),
    ("base.py not UTF-8", [lambda host: host.write(
        "agents/base.py", host.path("agents/base.py").read_bytes() + b"# \xff\n")]),
    ("C8 phrase unquoted", [edit("core/tool_dispatcher.py", '"no available channel"',
                                 "'no available channel'")]),
    ("no core/tool_dispatcher.py", [remove("core/tool_dispatcher.py")]),
    ("syntax error in core/llm.py", [lambda host: host.append("core/llm.py", "def (:\n")]),
    ("no web/api_server.py", [remove("web/api_server.py")]),
    ("check raises for a file that does not compile",
     [remove("web/api_server.py"), lambda host: host.inject(CHECK_RAISES_ON_FAILURE)]),
    ("host py_compile shadows the standard one",
     [write("py_compile.py", "raise RuntimeError('shadowed')\n")]),
    ("compile raises outside Exception",
     [prelude("import py_compile\n"
              "def _stop(*a, **k): raise KeyboardInterrupt\n"
              "py_compile.compile = _stop\n")]),
    *[(f"version {text!r}", [write("package.json", json.dumps({"version": text}))])
      for text in ("1.53.16", "1.53.17.1", "v1.53.17", "1.53.17-beta.1", "")],
    ("version a number", [write("package.json", '{"version": 1.53}')]),
    ("version with superscript digits", [write("package.json", '{"version": "1.53.\\u00b2"}')]),
    ("manifest not JSON", [write("package.json", "{version")]),
    ("no package.json", [remove("package.json")]),
    ("ROOT deleted mid-run", [lambda host: host.inject("del V.ROOT\n")]),
    ("os rebound to None", [lambda host: host.inject("V.os = None\n")]),
    ("sys deleted", [lambda host: host.inject("del V.sys\n")]),
    ("PASS rebound to a text", [lambda host: host.inject("V.PASS = 'x'\n")]),
    ("FAIL deleted", [lambda host: host.inject("del V.FAIL\n"), classifier("    return None")]),
    ("os.chdir broken", [prelude("import os\nos.chdir = None\n")]),
    ("sys.path.insert broken",
     [prelude("import sys\nclass P(list):\n    insert = None\nsys.path = P(sys.path)\n")]),
    ("json replaced in the module table",
     [prelude("import json, sys, types\n"
              "sys.modules['json'] = types.SimpleNamespace(**vars(json))\n"
              "sys.modules['json'].load = lambda f: {'version': '1.0'}\n")]),
    # the version's parts come from an iterator that raises part-way
    ("version parts raise part-way",
     [prelude("import json, sys, types\n"
              "class Version(str):\n"
              "    def split(self, sep):\n"
              "        yield '1'\n"
              "        yield '53'\n"
              "        raise ValueError('part-way')\n"
              "sys.modules['json'] = types.SimpleNamespace(**vars(json))\n"
              "sys.modules['json'].load = lambda f: {'version': Version('1.53.17')}\n")]),
    ("stdout ASCII only", [env(PYTHONIOENCODING="ascii")]),
    ("stdout closed during section A", [lambda host: host.inject("sys.stdout.close()\n")]),
    ("sys.exit returns", [prelude("import sys\nsys.exit = lambda code: None\n")]),
    # every operation on the host's values, in order, on stderr
    ("recording host", [recording()]),
    *[(plan_variant(at, code), [recording((at, code))]) for at, code in RECORDING_PLANS],
    ("recording host, repair gives None", [recording(), repair("    return None")]),
    ("recording host, version 'v1.53.17'",
     [recording(), write("package.json", json.dumps({"version": "v1.53.17"}))]),
    ("recording host, verdicts as lists", [recording(), classifier("    return list(got)")]),
    # check binds keywords by equal text, not only by the interned names
    ("keywords equal to the parameters' names", [lambda host: host.inject(
        "_k = lambda *parts: ''.join(parts)\n"
        "V.check(**{_k('na', 'me'): 'K1', _k('co', 'nd'): False, _k('de', 'tail'): 'd'})\n"
        "V.check('K2', **{_k('co', 'nd'): True})\n"
        "V.check('K3', 0, **{_k('de', 'tail'): 'e'})\n"
        "V.check(**{_k('co', 'nd'): 1, _k('na', 'me'): 'K4'})\n")]),
    # from X import N falls back to the module-table entry X.N
    ("MainAgent only as a module-table entry", [
        edit("agents/main_agent.py", "class MainAgent(", "class _Agent("),
        lambda host: host.append("agents/main_agent.py", "\nimport sys as _s\n"
                                 "_s.modules['agents.main_agent.MainAgent'] = _Agent\n")]),
    # the attribute wins over a module-table entry X.N; an attribute that
    # raises is the import's failure
    ("MainAgent as attribute and as a module-table entry", [lambda host: host.append(
        "agents/main_agent.py", "\nimport sys as _s\n"
        "class _Other:\n"
        "    _classify_llm_error = staticmethod(lambda text: (True, True, True))\n"
        "_s.modules['agents.main_agent.MainAgent'] = _Other\n")]),
    ("MainAgent from a module __getattr__ that raises", [
        edit("agents/main_agent.py", "class MainAgent(", "class _Agent("),
        lambda host: host.append("agents/main_agent.py", "\nimport sys as _s\n"
                                 "_s.modules['agents.main_agent.MainAgent'] = _Agent\n"
                                 "def __getattr__(name): raise KeyError(name)\n")]),
    ("MainAgent from a module __getattr__", [
        edit("agents/main_agent.py", "class MainAgent(", "class _Agent("),
        lambda host: host.append("agents/main_agent.py",
                                 "\ndef __getattr__(name):\n"
                                 "    if name == 'MainAgent': return _Agent\n"
                                 "    raise AttributeError(name)\n")]),
    # a loaded package that lacks N: from X import N imports its submodule
    # X.N, found on disk or already in the module table
    ("MainAgent a submodule of a loaded package", [*AGENT_PACKAGE,
                                                   prelude("import agents.main_agent\n")]),
    ("MainAgent a submodule in the module table, not an attribute", [*AGENT_PACKAGE, prelude(
        "import sys, agents.main_agent.MainAgent\ndel sys.modules['agents.main_agent'].MainAgent\n")]),
    ("_repair_json_args only as a module-table entry", [
        edit("agents/base.py", "def _repair_json_args(raw)", "def _repair_other(raw)"),
        lambda host: host.append("agents/base.py", "\nimport sys as _s\n"
                                 "_s.modules['agents.base._repair_json_args'] = _repair_other\n")]),
    # the suite's names in the order they were bound (PASS before FAIL)
    ("the globals after a run", [lambda host: host.inject(GLOBALS_AT_EXIT)]),
    ("the globals after a run whose exit request returns",
     [lambda host: host.inject(GLOBALS_AT_EXIT), prelude("import sys\nsys.exit = lambda code: None\n")]),
    ("the globals after a run that stops in section B",
     [lambda host: host.inject(GLOBALS_AT_EXIT), remove("agents/base.py")]),
    # a run that ended with SystemExit leaves no module behind: the next import runs again
    ("imported again after the exit request", [prelude(
        "try:\n    import scripts.vendrik\nexcept SystemExit as _first:\n"
        "    __import__('sys').__stderr__.write(f'FIRST RUN ENDED {_first.code!r}\\n')\n")]),
    ("imported again after a failed run", [remove("package.json"), prelude(
        "try:\n    import scripts.vendrik\nexcept OSError as _first:\n"
        "    __import__('sys').__stderr__.write(f'FIRST RUN ENDED {_first!r}\\n')\n")]),
    # a run whose exit request returned stays: the next import runs nothing
    ("imported again after an exit request that returned", [prelude(
        "import sys\nsys.exit = lambda code: None\nimport scripts.vendrik\n")]),
    # host code that looks at its caller finds the statement's frame
    ("warnings at stack level 2 from A", [classifier(
        "    import warnings\n"
        "    warnings.warn(f'classifier {case}', UserWarning, stacklevel=2)\n    return got")]),
    ("warnings at stack level 2 from B, one text at every line", [repair(
        "    import warnings\n"
        "    warnings.warn('repaired', DeprecationWarning, stacklevel=2)\n    return got"),
        interpreter("-W", "always::DeprecationWarning")]),
    ("a warning at stack level 2 as an error", [classifier(
        "    import warnings\n"
        "    if case == 3: warnings.warn('third', UserWarning, stacklevel=2)\n    return got"),
        interpreter("-W", "error::UserWarning")]),
    ("the caller's frame", [classifier(
        "    f = sys._getframe(1)\n"
        "    sys.__stderr__.write(f'CALLER {f.f_code.co_filename} {f.f_lineno} '\n"
        "                         f'{f.f_code.co_name} {f.f_globals[\"__name__\"]} '\n"
        "                         f'{sorted(f.f_locals) == sorted(f.f_globals)}\\n')\n"
        "    return got")]),
    ("logging at stack level 2", [repair(
        "    import logging\n"
        "    logging.basicConfig(format='%(pathname)s:%(lineno)d %(funcName)s %(message)s')\n"
        "    logging.warning('repair %d', n, stacklevel=2)\n    return got")]),
    ("the stack printed from the classifier and from check",
     [classifier("    import traceback\n    if case == 2: traceback.print_stack(limit=2)\n"
                 "    return got"),
      lambda host: host.inject("import traceback\n_real = V.check\n"
                               "def _check(*a):\n"
                               "    if a[0].startswith('B9'): traceback.print_stack(limit=3)\n"
                               "    return _real(*a)\n"
                               "V.check = _check\n")]),
    # a NameError of the suite gets the printer's suggestion from the frame
    ("check deleted, checks bound", [classifier(
        "    if case == 4:\n        V.checks = V.check\n        del V.check\n    return got")]),
    # B1's check is looked up before R is called: B1 printed, then B2's NameError
    ("the first repair deletes check", [repair(
        "    if n == 1: _sys.modules['scripts.vendrik'].__dict__.pop('check')\n    return got")]),
    # the entry of a check call written over two lines names the call's line
    ("C2's check raises", [lambda host: host.inject(
        "_real = V.check\n"
        "def _check(name, *a):\n"
        "    if name.startswith('C2'): raise LookupError('C2')\n"
        "    return _real(name, *a)\n"
        "V.check = _check\n")]),
    ("A8's check raises", [lambda host: host.inject(
        "_real = V.check\n"
        "def _check(name, *a):\n"
        "    if name.startswith('A8'): raise LookupError('A8')\n"
        "    return _real(name, *a)\n"
        "V.check = _check\n")]),
    ("B3 command whose str raises", [repair(
        "    class Bad:\n        def __str__(self): raise ValueError('no text')\n"
        "        def __repr__(self): return 'Bad()'\n"
        f"    return {{'command': Bad()}} if raw == {B_INPUTS['B2']!r} else got")]),
    ("the summary's PASS cannot be shown", [lambda host: host.inject(
        "class _Shy(int):\n    def __format__(self, spec): raise ValueError('shy')\n"
        "V.PASS = _Shy(0)\n")]),
    # D's except branch as the script's: what is handled during it and after
    # it, also when the importer handles an exception of its own; e deleted
    # by host code during the branch
    *[(f"{name}, {rest}", [lambda host: host.inject(SAYS_HANDLED),
                           lambda host: host.append("web/api_server.py", "def (:\n"),
                           *more, *outer])
      for name, outer in (("D's except branch", []),
                          ("imported in an except block", [handling("KeyError('outer')")]))
      for rest, more in (("then the summary", []), ("then no package.json", [remove("package.json")]),
                         ("then check fails", [lambda host: host.inject(
                             "_inner = V.check\n"
                             "def _later(name, *a):\n"
                             "    if name.startswith('D2'): raise LookupError('D2')\n"
                             "    return _inner(name, *a)\n"
                             "V.check = _later\n")]))],
    ("imported in an except block, the sample host", [handling("KeyError('outer')")]),
    # the chained entry of what D's except branch handles, when the branch
    # itself then fails: at the operation of line 172 that failed
    *[(f"{what} fails for api_server.py, then its check raises", [
        prelude("import os as _os, py_compile as _pc\n"
                "_join, _compile = _os.path.join, _pc.compile\n"
                "class _NoText:\n"
                "    def __str__(self): raise ValueError('no text')\n" + code),
        lambda host: host.inject(CHECK_RAISES_ON_FAILURE)])
      for what, code in (
          ("os.path.join", "def _j(*p):\n"
           "    if p[-1] == 'web/api_server.py': raise ValueError('join')\n"
           "    return _join(*p)\n_os.path.join = _j\n"),
          ("str of the path", "def _j(*p):\n"
           "    return _NoText() if p[-1] == 'web/api_server.py' else _join(*p)\n"
           "_os.path.join = _j\n"),
          ("the compile", "def _c(path, **k):\n"
           "    if path.endswith('api_server.py'): raise ValueError('compile')\n"
           "    return _compile(path, **k)\n_pc.compile = _c\n"))],
    # a host's open whose files' read answers something else than a text
    *[(f"{rel} read as {read}", [host_open(rel, read)])
      for rel in READ_FILES for read in ("text.encode()", "None")],
    ("core/llm.py read as a text whose in says yes", [host_open(
        "core/llm.py", "type('Text', (str,), {'__contains__': lambda s, x: True})(text)")]),
    # the four sources are read as UTF-8, package.json in the default encoding
    ("default encoding warned", [interpreter("-X", "warn_default_encoding")]),
    ("default encoding an error", [interpreter("-X", "warn_default_encoding",
                                               "-W", "error::EncodingWarning")]),
    ("package.json not UTF-8 in an ASCII locale", [
        write("package.json", '{"version": "1.53.17", "name": "caf\u00e9"}'),
        env(LC_ALL="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0", PYTHONIOENCODING="utf-8")]),
]


class NotApplicable(Exception):
    """A setup that cannot be made on this host (an edit of a file that an
    earlier setup removed, say)."""


def prepared(setups, script):
    """A host with the setups made; their run options merged, preludes and
    interpreter options one after the other."""
    host = Host(script=script)
    merged = {}
    try:
        for setup in setups:
            for key, value in (setup(host) or {}).items():
                if key in ("prelude", "args") and key in merged:
                    value = merged[key] + value
                elif key == "env" and key in merged:
                    value = {**merged[key], **value}
                merged[key] = value
    except (AssertionError, OSError, ValueError) as error:
        host.close()
        raise NotApplicable(error) from error
    return host, merged


# The script's frames under the module's names, as the traceback shows them.
SCRIPT_FILE = re.compile(r'(File "|ENTRY\|)HOST/scripts/vendrik\.py(", line |\|)(\d+)(, in |\|)'
                         r'(<module>|check)(?=$|\|)', re.M)


# the script's file where warnings, logging and host code name it, and its
# frame's name after the line
SCRIPT_PLACE = re.compile(r"HOST/scripts/vendrik\.py([: ])(\d+)(?:( )(<module>|check)(?=\s|$))?", re.M)


def whole_stderr(result):
    """stderr with the script's file and frames named as the module's."""
    return as_module(result.stderr)


def as_module(text):
    """The script's file and frames in `text` named as the module's."""
    def frame(match):
        opening, between, line, before_name, name = match.groups()
        return f"{opening}scripts/vendrik{between}{line}{before_name}{SCRIPT_FRAMES[name]}"

    def place(match):
        between, line, before_name, name = match.groups()
        return f"scripts/vendrik{between}{line}" + (f" {SCRIPT_FRAMES[name]}" if name else "")
    return SCRIPT_PLACE.sub(place, SCRIPT_FILE.sub(frame, text))


def prepare_both(testcase, setups):
    """The module's host and the script's, with the setups made: the module's
    tree has the script installed beside it, as tools/install.sh puts it, so
    that its traceback shows the same source lines."""
    hosts = []
    for script in (False, True):
        host, options = prepared(setups, script)
        testcase.addCleanup(host.close)
        hosts.append((script, host, options))
    for script, host, options in hosts:
        if not script:
            shutil.copy(SCRIPT, host.path("scripts/vendrik"))
        # the script leaves its files to the collector (test_files_closed_at_once);
        # a debug interpreter would warn of that
        options.setdefault("args", ("-W", "ignore::ResourceWarning"))
    return hosts


def run_prepared(hosts, prelude="", **overrides):
    """A run in each of the two hosts: their options, `prelude` after their
    own, `overrides` in place of theirs."""
    results = []
    for script, host, options in hosts:
        options = {**options, **overrides}
        if prelude:
            options["prelude"] = options.get("prelude", "") + prelude
        results.append(as_seen(host.run(**options), host, script))
    return results


ADDRESS = re.compile(r"\b0x[0-9a-f]{6,}\b")


def as_seen(result, host, script):
    """A run's result with the two trees' differences named alike: they stand
    in different temporary directories, and the interpreter names the
    module's own file where it names the script's."""
    names = {str(host.root): "HOST"}
    if not script:
        names = {str(so): str(host.path("scripts/vendrik.py"))
                 for so in host.path("scripts").glob("vendrik*.so")} | names
    for field in ("stdout", "stderr", "exception"):
        text = getattr(result, field)
        for name, shown in names.items():
            text = text.replace(name, shown)
        # a host object's default repr names its address, which two processes
        # need not share
        setattr(result, field, ADDRESS.sub("0xADDRESS", text))
    result.lines = result.stdout.splitlines()
    result.calls = [l for l in result.stderr.split("\n") if l.startswith("CALL ")]
    return result


def run_both(testcase, setups):
    """The module and the script on the same variant."""
    return run_prepared(prepare_both(testcase, setups))


# the time one run forked at its point may take
RUN_TIMEOUT = 120


def forked_plans(testcase, plans):
    """The recording host's runs of `plans` ((at, code) pairs, at a text of
    an operation's trace line, as recording() takes them), module's and
    script's, each forked at its operation from one run on each side
    (tests/host_points.py, fork_at): up to there the child is the run with
    the plan from its start, and ends as that run would. For each plan, the
    module's result and the script's, None where a run never got there."""
    assert all(at.startswith("OP ") for at, _ in plans)
    made = []
    for entry in prepare_both(testcase, [recording()]):
        directory = tempfile.mkdtemp(prefix="vendrik-forked-")
        testcase.addCleanup(shutil.rmtree, directory, True)
        run_prepared([entry], f"_points.fork_at({list(plans)!r}, {directory!r}, {RUN_TIMEOUT})\n",
                     timeout=RUN_TIMEOUT * (len(plans) + 1))
        made.append((directory, entry))
    return [[forked_result(host, number) for host in made] for number in range(len(plans))]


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
        result = Result(status, _text(out.read()), _text(err.read()))
    if timed_out:
        raise AssertionError(f"the run was killed after {RUN_TIMEOUT} s: {result!r}"[-3000:])
    return as_seen(result, host, script)


class SameRun(unittest.TestCase):
    maxDiff = None

    def assertSameRun(self, module, script):
        self.assertEqual(script.stdout, module.stdout)
        self.assertEqual(script.status, module.status)
        # type and message; the traceback printer adds its suggestions to the
        # interpreter's own NameError, which knows the missing name
        self.assertEqual(as_module(script.exception), module.exception)
        self.assertEqual(script.entries, module.entries)
        self.assertEqual(script.calls, module.calls)
        self.assertEqual(whole_stderr(script), whole_stderr(module))


class ScriptAgainstModule(SameRun):
    def test_every_variant_runs_alike(self):
        outcomes = set()
        # the rebindings of the recording host, forked at their operations from one run
        plans = {plan_variant(at, code): (at, code) for at, code in RECORDING_PLANS}
        results = dict(zip(plans, forked_plans(self, list(plans.values()))))
        for name, setups in VARIANTS:
            with self.subTest(variant=name):
                if name in plans:
                    module, script = results[name]
                    self.assertIsNotNone(module, "the module's run never made the rebinding")
                    self.assertIsNotNone(script, "the script's run never made the rebinding")
                    self.assertIn(f"OP plan {plans[name][1]}", script.stderr)
                else:
                    module, script = run_both(self, setups)
                self.assertSameRun(module, script)
                # each rebinding of the recording host happened where it was meant to
                self.assertNotIn("OP plan never ran", module.stderr)
                outcomes.add(module.exception.split(":")[0])
        # the table reaches failures of many kinds, not only whole reports
        self.assertGreaterEqual(len(outcomes), 10, outcomes)

    def test_near_miss_of_every_probe(self):
        # each probe text, one character short at either end, fails its case
        for case, rel, probe, near in near_misses():
            with self.subTest(probe=probe, near=near):
                module, script = run_both(self, [near_miss(rel, probe, near)])
                self.assertSameRun(module, script)
                self.assertIn(failed(LABELS[case]), module.lines)

    def test_default_encoding_warned_once(self):
        # only package.json is opened without an encoding, at line 177
        module, script = run_both(self, [interpreter("-X", "warn_default_encoding")])
        self.assertEqual(script.stdout, module.stdout)
        self.assertEqual(module.lines, full_report())
        self.assertEqual((script.status, script.entries), (module.status, module.entries))
        for result in (module, script):
            self.assertEqual(result.stderr.count("EncodingWarning: 'encoding' argument not specified"), 1)
        self.assertIn("HOST/scripts/vendrik.py:177: EncodingWarning", script.stderr)
        self.assertRegex(module.stderr, r"(?m)^scripts/vendrik:177: EncodingWarning")

    def test_host_receives_the_same_calls(self):
        module, script = run_both(self, LOG_CALLS)
        self.assertEqual(script.calls, module.calls)
        self.assertEqual(len(module.calls), 11 + 13)
        self.assertEqual(module.lines, full_report())

    # Where the two differ on purpose: the module's side.

    def test_from_import_wording(self):
        # the module names only the missing name; the interpreter adds its module and path
        cases = [("agents/main_agent.py", "class MainAgent(", "class OtherAgent(",
                  "MainAgent", "agents.main_agent", 57),
                 ("agents/base.py", "def _repair_json_args(raw)", "def _repair_other(raw)",
                  "_repair_json_args", "agents.base", 105)]
        for rel, old, new, name, module_name, line in cases:
            with self.subTest(name=name):
                module, script = run_both(self, [edit(rel, old, new)])
                self.assertEqual(module.exception, f"ImportError: cannot import name {name}")
                # (the traceback may add a suggestion of its own)
                self.assertTrue(script.exception.startswith(
                    f"ImportError: cannot import name {name!r} from {module_name!r} (HOST/{rel})"),
                    script.exception)
                self.assertEqual(module.entries, [(SUITE, line)])
                self.assertEqual(script.entries, module.entries)
                self.assertEqual(script.stdout, module.stdout)

    def test_print_and_open_bound_before_the_suite(self):
        # a host that replaces the builtins mid-run: the script follows it
        swap = lambda host: host.inject(
            "import builtins\nbuiltins.print = lambda *a: None\n"
            "builtins.open = lambda *a, **k: (_ for _ in ()).throw(OSError('no open'))\n")
        module, script = run_both(self, [swap])
        self.assertEqual(module.lines, full_report())
        self.assertEqual(module.status, 0)
        self.assertEqual(script.exception, "OSError: no open")
        self.assertEqual(script.entries, [(SUITE, 144)])

    def test_files_closed_at_once(self):
        # the script leaves its files to the collector, which -X dev reports
        module, script = run_both(self, [lambda host: {"args": ("-X", "dev")}])
        self.assertEqual(module.lines, full_report())
        self.assertNotIn("ResourceWarning", module.stderr)
        self.assertEqual(script.stdout, module.stdout)
        self.assertEqual(script.stderr.count("ResourceWarning: unclosed file"), 5, script)

    def test_version_warning(self):
        # the script has no build version to compare; the module warns
        other = module_in("other-minor")
        if other is None:
            self.skipTest("the other-minor variant is not built")
        host = Host(other)
        self.addCleanup(host.close)
        module = host.run(args=("-W", "error::RuntimeWarning"), fresh=True)
        self.assertEqual(module.stdout, "")
        self.assertTrue(module.exception.startswith("RuntimeWarning: compile time Python"))
        script_host = Host(script=True)
        self.addCleanup(script_host.close)
        script = script_host.run(args=("-W", "error::RuntimeWarning"))
        self.assertEqual(script.lines, full_report())


# How the module names the script's instructions whose positions its spans
# keep: what an instruction loads, stores or looks up, or else its kind
KINDS = {"CALL": "call", "CALL_KW": "call", "COMPARE_OP": "compare", "CONTAINS_OP": "in",
         "FORMAT_SIMPLE": "format", "CONVERT_VALUE": "repr", "BUILD_STRING": "string",
         "TO_BOOL": "bool", "IMPORT_NAME": "import", "IMPORT_FROM": "from", "BUILD_MAP": "dict",
         "BUILD_CONST_KEY_MAP": "dict", "BUILD_LIST": "list", "GET_ITER": "iter",
         "FOR_ITER": "next", "MAKE_FUNCTION": "def", "BINARY_SLICE": "item", "BINARY_SUBSCR": "item",
         "LIST_APPEND": "append", "DELETE_NAME": "del", "IS_OP": "is",
         "POP_JUMP_IF_FALSE": "if", "POP_JUMP_IF_TRUE": "if", "JUMP_BACKWARD": "back",
         "NOP": "nop", "RETURN_VALUE": "return", "RETURN_CONST": "return",
         "CHECK_EXC_MATCH": "match", "RERAISE": "reraise", "END_FOR": "end"}


# The host's and the suite's imports that the process has made, at its end.
MODULES_AT_EXIT = prelude(
    "import atexit as _atexit, sys as _sys\n"
    "_atexit.register(lambda: _sys.__stderr__.write('MODULES ' + ' '.join(sorted(\n"
    "    n for n in _sys.modules if n.split('.')[0] in ('ast', 'py_compile', 'agents', 'core')))"
    " + '\\n'))\n")
# 3.15's lazy imports, each way a user can ask for them, and a filter that
# keeps one host module eager
LAZY_MODES = [
    ("default", []),
    ("-X lazy_imports=all", [interpreter("-X", "lazy_imports=all")]),
    ("PYTHON_LAZY_IMPORTS=all", [env(PYTHON_LAZY_IMPORTS="all")]),
    ("set_lazy_imports('all')", [prelude("import sys\nsys.set_lazy_imports('all')\n")]),
    ("all, agents.base kept eager", [prelude(
        "import sys\nsys.set_lazy_imports('all')\n"
        "sys.set_lazy_imports_filter(lambda importer, name, fromlist: name != 'agents.base')\n")]),
]
LAZY_HOSTS = [
    ("sample host", []),
    ("no agents/main_agent.py", [remove("agents/main_agent.py")]),
    ("no agents/base.py", [remove("agents/base.py")]),
    ("a classifier that raises", [classifier("    raise KeyError(case)")]),
]
# What the suite's globals hold when the process ends, as a host's exit
# hook sees them (the dictionary taken at the suite's first import of a host
# module): each name from ast on, with its value's type and what names it; a
# lazy import as it is. check is the module's own function on purpose.
LAZY_GLOBALS_AT_EXIT = prelude(
    "import atexit as _atexit, sys as _sys\n"
    "class _Holds:\n"
    "    held = []\n"
    "    def find_spec(self, name, path=None, target=None):\n"
    "        suite = _sys.modules.get('scripts.vendrik')\n"
    "        if suite is not None and not _Holds.held: _Holds.held.append(vars(suite))\n"
    "_sys.meta_path.insert(0, _Holds())\n"
    "def _shown(name, value):\n"
    "    kind = type(value).__name__\n"
    "    if name == 'check': return name\n"
    "    if kind in ('lazy_import', 'int', 'str', 'list', 'dict', 'tuple'):\n"
    "        return f'{name}:{kind}:{value!r:.40}'\n"
    "    return f'{name}:{kind}:{getattr(value, \"__qualname__\", getattr(value, \"__name__\", \"-\"))}'\n"
    "def _globals_at_exit():\n"
    "    for held in _Holds.held:\n"
    "        names = [n for n in held if n not in ('__warningregistry__', '__test__')]\n"
    "        _sys.__stderr__.write('GLOBALS ' + ' '.join(_shown(n, held[n])\n"
    "                              for n in names[names.index('ast'):]) + '\\n')\n"
    "_atexit.register(_globals_at_exit)\n")
# where a lazy import's note names the frame that declared it: the
# script's code is <module>, the module's frame the suite's function
DECLARED_IN = re.compile(r"declared in <module> at")
IMPORT_TIMES = re.compile(r"^import time: +\d+ \| +\d+ \|", re.M)


@unittest.skipUnless(hasattr(sys, "set_lazy_imports"), "lazy imports are 3.15's")
class LazyImports(SameRun):
    """The suite's imports follow the interpreter's lazy-import mode and
    filter as the script's do: the same bindings, resolution at the script's
    line of first use, the same chained errors, the same modules imported."""

    def assertSameLazyRun(self, setups):
        module, script = run_both(self, [*setups, MODULES_AT_EXIT])
        for r in (module, script):
            r.stderr = IMPORT_TIMES.sub("import time: N | N |", r.stderr)
        script.stderr = DECLARED_IN.sub(f"declared in {SUITE} at", script.stderr)
        self.assertSameRun(module, script)
        self.assertIn("MODULES ", module.stderr)
        return module

    def test_every_mode_on_failing_hosts(self):
        for mode, setups in LAZY_MODES:
            for host, changes in LAZY_HOSTS:
                with self.subTest(mode=mode, host=host):
                    module = self.assertSameLazyRun([*changes, *setups, LAZY_GLOBALS_AT_EXIT])
                    self.assertIn("GLOBALS ast:", module.stderr)
                    if host == "no agents/main_agent.py" and mode != "default":
                        # the error at its first use, line 59, chained from the import
                        self.assertIn("lazy import of 'agents.main_agent.MainAgent' raised an "
                                      "exception during resolution", module.stderr)
                        self.assertEqual(module.entries[-1][1], 59, module.entries)

    def test_import_time_tree(self):
        module = self.assertSameLazyRun([interpreter("-X", "lazy_imports=all", "-X", "importtime")])
        self.assertIn("import time: N | N |   agents.main_agent", module.stderr)
        # the script never uses ast: it is never imported
        self.assertNotIn("|   ast\n", module.stderr)


def instruction_name(ins):
    if ins.opname in ("LOAD_NAME", "LOAD_GLOBAL"):
        return str(ins.argval)
    if ins.opname in ("STORE_NAME", "STORE_GLOBAL"):
        return "store_" + str(ins.argval)
    if ins.opname == "LOAD_ATTR":
        return "dot_" + str(ins.argval)
    if ins.opname == "BINARY_OP":
        return {"+=": "iadd", "[]": "item"}.get(ins.argrepr)
    return KINDS.get(ins.opname)


def script_positions(code):
    """{name: (line, col, end line, end col)} of the named instructions of
    the script's code and the code of check, by the module's naming rule."""
    seen, positions = {}, {}
    for c in (code, *[k for k in code.co_consts if hasattr(k, "co_code")]):
        line = None
        for ins in dis.get_instructions(c):
            p = ins.positions
            # where a line event stands: l<line>_start[_<n>], the n-th run
            # of instructions of one line
            if p is not None and p.lineno is not None and p.lineno != line:
                base = f"l{p.lineno}_start"
                seen[base] = seen.get(base, 0) + 1
                name = base if seen[base] == 1 else f"{base}_{seen[base]}"
                positions[name] = (p.lineno, p.col_offset, p.end_lineno, p.end_col_offset)
            line = p.lineno if p is not None else None
            what = instruction_name(ins)
            if what is None or p is None or p.lineno is None:
                continue
            base = f"l{p.lineno}_{what}".replace(".", "_")
            seen[base] = seen.get(base, 0) + 1
            name = base if seen[base] == 1 else f"{base}_{seen[base]}"
            positions[name] = (p.lineno, p.col_offset, p.end_lineno, p.end_col_offset)
    return positions


class EntriesPointAtStatements(unittest.TestCase):
    def setUp(self):
        self.text = SCRIPT.read_text(encoding="utf-8")
        self.lines = self.text.split("\n")

    def test_every_named_line_holds_its_statement(self):
        for table in (SUITE_STATEMENTS, CHECK_STATEMENTS):
            for line, statement in table.items():
                with self.subTest(line=line):
                    self.assertTrue(self.lines[line - 1].strip().startswith(statement),
                                    self.lines[line - 1])

    def test_lines_are_those_of_the_statements_python_sees(self):
        # every statement the table names starts a statement of the parsed
        # script, and check sits at 44 with its body inside
        tree = ast.parse(self.text, filename="scripts/vendrik")
        starts = {node.lineno for node in ast.walk(tree)
                  if isinstance(node, (ast.stmt, ast.excepthandler))}
        check = next(node for node in tree.body if isinstance(node, ast.FunctionDef))
        self.assertEqual((check.name, check.lineno), ("check", 44))
        inside = {node.lineno for node in ast.walk(check) if isinstance(node, ast.stmt)}
        self.assertLessEqual(set(CHECK_STATEMENTS), inside)
        # an argument line of a multi-line check call is not a statement start
        arguments = {68, 72, 91, 147, 150, 154, 158}
        self.assertLessEqual(set(SUITE_STATEMENTS) - arguments - {1}, starts)
        self.assertEqual(len(self.lines), 187)  # 186 lines and the final line feed

    def test_probe_texts_are_the_modules(self):
        # the tests' list of probe texts is the module's, text for text
        header = (REPO / "scripts" / "constants.hpp").read_text(encoding="utf-8")
        texts = [ast.literal_eval(f'"{text}"') for text in
                 re.findall(r'X\(probe_\w+, "((?:[^"\\]|\\.)*)"\)', header)]
        self.assertEqual(len(texts), 11)
        self.assertEqual(sorted(texts), sorted(probe for _, _, probe in PROBES))
        for _, _, probe in PROBES:
            self.assertIn(probe, self.text)

    def test_every_span_is_the_scripts(self):
        # each span the module's operations stand at is the position this
        # interpreter's compiler gives the script's instruction its name
        # says: l<line>_<what>[_<n>], the n-th of that line
        header = (REPO / "scripts" / "constants.hpp").read_text(encoding="utf-8")
        spans = {name: tuple(map(int, numbers)) for name, *numbers in re.findall(
            r"X\((l\d+_\w+), (\d+), (\d+), (\d+), (\d+)\)", header)}
        self.assertGreater(len(spans), 400)
        script = compile(self.text, "scripts/vendrik", "exec")
        self.assertEqual({n: p for n, p in script_positions(script).items() if n in spans}, spans)


    def test_docstring_is_the_modules(self):
        host = Host()
        self.addCleanup(host.close)
        result = host.run("import sys\nsys.exit = lambda code: None\n"
                          "import scripts.vendrik\n"
                          "sys.stderr.write('DOC ' + repr(scripts.vendrik.__doc__) + '\\n')\n",
                          then_import=False)
        doc = next(l for l in result.stderr.split("\n") if l.startswith("DOC "))[4:]
        self.assertEqual(ast.literal_eval(doc), ast.get_docstring(ast.parse(self.text), clean=False))


class TracebackShowsTheLine(unittest.TestCase):
    """An installed host: the interpreter prints the statement under each entry."""

    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)
        done = subprocess.run([str(REPO / "tools" / "install.sh"), str(self.host.root), str(BUILD)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(self.host.path("scripts/vendrik").is_file())

    def test_suite_entry(self):
        self.host.edit("agents/base.py", "def _repair_json_args(raw)", "def _repair_other(raw)")
        result = self.host.run(traced=False)
        self.assertIn('  File "scripts/vendrik", line 105, in init scripts.vendrik\n'
                      "    from agents.base import _repair_json_args as R\n"
                      "ImportError: cannot import name _repair_json_args\n", result.stderr)

    def test_check_entry(self):
        # the repair function's first call spoils PASS, so B1's check fails inside
        self.host.append("agents/base.py", """
import sys
_ORIGINAL = _repair_json_args
def _repair_json_args(raw):
    sys.modules['scripts.vendrik'].PASS = 'x'
    return _ORIGINAL(raw)
""")
        result = self.host.run(traced=False)
        self.assertIn('  File "scripts/vendrik", line 107, in init scripts.vendrik\n'
                      '    check("B1 完好 JSON 不变", R(\'{"command": "ls -la"}\') == '
                      '{"command": "ls -la"})\n'
                      "    ~~~~~" + "^" * 74 + "\n"
                      '  File "scripts/vendrik", line 47, in scripts.vendrik.check\n'
                      "    PASS += 1\n", result.stderr)

    def test_without_the_script_no_line_is_shown(self):
        self.host.remove("scripts/vendrik")
        self.host.edit("agents/base.py", "def _repair_json_args(raw)", "def _repair_other(raw)")
        result = self.host.run(traced=False)
        self.assertIn('  File "scripts/vendrik", line 105, in init scripts.vendrik\n'
                      "ImportError: cannot import name _repair_json_args\n", result.stderr)


if __name__ == "__main__":
    unittest.main()
