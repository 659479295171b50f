"""The table of host variants that test_script runs the module and the
script on and test_random_hosts draws from (VARIANTS, the recording host's
rebindings among them), and the near misses of the probes' texts."""

import json
import textwrap

from expected import B_INPUTS, PROBES
from oracle import classifier, edit, env, interpreter, prelude, recording, remove, repair, write
from support import CHECK_RAISES_ON_FAILURE, ODD_RESULTS, TRACED_IMPORT


def handling(exception):
    """The import made while the importer handles `exception` (an except
    block of its own); last of a variant's setups."""
    return lambda host: {"then_import": False, "prelude": (
        "import traceback as _tb\ntry:\n"
        f"    raise {exception}\n"
        "except Exception:\n" + textwrap.indent(TRACED_IMPORT, "    "))}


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


def agent_as_entry(then=""):
    """The host's MainAgent renamed _Agent and entered in the module table as
    agents.main_agent.MainAgent, then `then` appended to its module."""
    return [edit("agents/main_agent.py", "class MainAgent(", "class _Agent("),
            lambda host: host.append("agents/main_agent.py", "\nimport sys as _s\n"
                                     "_s.modules['agents.main_agent.MainAgent'] = _Agent\n"
                                     + then)]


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


ODD_RESULT = ("    class Odd(tuple):\n"
              "        def __eq__(self, other): raise ValueError('odd')\n"
              "        def __getitem__(self, i): raise ValueError('odd')\n"
              "        def __format__(self, spec): raise ValueError('odd')\n")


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
    *[(f"odd repair result: {body.strip()}", [repair(ODD_RESULTS + body)]) for body in (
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
    ("MainAgent only as a module-table entry", agent_as_entry()),
    # the attribute wins over a module-table entry X.N; an attribute that
    # raises is the import's failure
    ("MainAgent as attribute and as a module-table entry", [lambda host: host.append(
        "agents/main_agent.py", "\nimport sys as _s\n"
        "class _Other:\n"
        "    _classify_llm_error = staticmethod(lambda text: (True, True, True))\n"
        "_s.modules['agents.main_agent.MainAgent'] = _Other\n")]),
    ("MainAgent from a module __getattr__ that raises",
     agent_as_entry("def __getattr__(name): raise KeyError(name)\n")),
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
    # D's except branch left by an exception: e unbound all the same
    ("the globals after D's except branch fails in str(e)",
     [lambda host: host.inject(GLOBALS_AT_EXIT), prelude(
         "import py_compile\n"
         "class _Untold(Exception):\n    def __str__(self): raise RuntimeError('no text')\n"
         "def _fail(*a, **k): raise _Untold()\n"
         "py_compile.compile = _fail\n")]),
    ("the globals after D's except branch fails in check",
     [lambda host: host.inject(GLOBALS_AT_EXIT), remove("web/api_server.py"),
      lambda host: host.inject(CHECK_RAISES_ON_FAILURE)]),
    # whether e is bound where the frame raises and handles, as a tool sees it
    ("e at the body's RAISE and EXCEPTION_HANDLED as D's except branch fails in check",
     [remove("web/api_server.py"), lambda host: host.inject(CHECK_RAISES_ON_FAILURE), prelude(
         "import sys\n"
         "_m = sys.monitoring\n"
         "_m.use_tool_id(3, 'e at the body')\n"
         "def _seen(code, offset, exc):\n"
         "    if code.co_name in ('<module>', 'init scripts.vendrik'):\n"
         "        bound = 'e' in sys._getframe(1).f_globals\n"
         "        sys.__stderr__.write(f'EVENT {type(exc).__name__} e bound {bound}\\n')\n"
         "for _event in (_m.events.RAISE, _m.events.EXCEPTION_HANDLED):\n"
         "    _m.register_callback(3, _event, _seen)\n"
         "_m.set_events(3, _m.events.RAISE | _m.events.EXCEPTION_HANDLED)\n")]),
    ("the globals after D's except branch fails at its line event",
     [lambda host: host.inject(GLOBALS_AT_EXIT), remove("web/api_server.py"), prelude(
         "import sys\n"
         "def _tracer(frame, event, arg):\n"
         "    if event == 'line' and frame.f_lineno == 175 and frame.f_code.co_name in\\\n"
         "            ('<module>', 'init scripts.vendrik'):\n"
         "        raise ValueError('at 175')\n"
         "    return _tracer\n"
         "sys.settrace(_tracer)\n")]),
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
