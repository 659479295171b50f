"""What the suite keeps and lets go of: every host object it touched freed
as the run's exception unwinds, on every failing read, close and call, as the
script's run frees it; each file closed once; nothing of its task frames left
allocated after a run; the step type's objects left out of the collector's
walks."""

import re
import unittest

from script_lines import SUITE_STATEMENTS
from support import A_CASES, Host

# the five files the suite reads, each at its reading line, in the order it reads them
READ_AT = {found[1]: line for line, statement in sorted(SUITE_STATEMENTS.items())
           if (found := re.search(r'open\("([^"]+)"', statement))}
CLASSIFIER_CALLS = len(A_CASES)  # one a case of section A
REPAIR_CALLS = 13  # B6's and B8's detail call the repair function again, B9 calls it twice
COMPILE_CALLS = 5
# the suite's calls of print (the banners', the summary's and check's), of
# os.path's functions, os.chdir, json.load and sys.exit
OTHER_CALLS = {"print": 55, "abspath": 1, "dirname": 2, "chdir": 1, "join": 5, "load": 1,
               "exit": 1}

# A host whose every object the suite touches says when it is made and freed:
# the files its open hands back, the texts their reads answer, the verdicts
# of its classifier, the results of its repair function and the errors of
# its compile. FAILING = (kind, key) fails one call, and says so: a file's
# read or close (key its path), or the key-th call the suite's frames make of
# open, the classifier, the repair function, compile or one of the other
# functions below. A file's read and close are one function, so that either
# failure comes from the same host line. The import's end, then what
# is freed when its exception is dropped and when the collector has run, and
# the blocks still allocated in the suite's frames (the script's or the
# module's, at their script lines), are written last.
HOST = r"""
import builtins, functools, gc, sys, tracemalloc, traceback, warnings
warnings.simplefilter("ignore", ResourceWarning)  # the script's files, left to the collector
import agents.main_agent, agents.base, py_compile
FAILING = {failing!r}
_err = sys.__stderr__
def _say(text):
    _err.write(text + "\n")
_calls = {{}}
def _due(kind, key=None):
    n = _calls[kind] = _calls.get(kind, 0) + 1
    due = FAILING == (kind, n if key is None else key)
    if due:
        _say(f"FAILING {{kind}} {{FAILING[1]}}")
    return due
def _suites(frame):
    return frame.f_code.co_filename.endswith(("scripts/vendrik", "scripts/vendrik.py"))
class _Noted:
    def _made(self, what):
        self._what = what
        _say("MADE " + what)
    def __del__(self):
        _say("FREED " + self._what)
class _Text(_Noted, str):
    pass
class _File(_Noted):
    def __init__(self, file, path):
        self._file, self._path = file, path
        self._made("file " + path)
    def _turn(self, kind, *args):
        if kind == "close":  # the script never closes its files
            caller = sys._getframe(1)
            _say(f"CLOSED {{self._path}} {{caller.f_lineno if _suites(caller) else '-'}}")
        done = self._file.read(*args) if kind == "read" else self._file.close()
        if _due(kind, self._path):
            raise OSError(self._path + " fails")
        if kind == "close":
            return done
        text = _Text(done)
        text._made("text " + self._path)
        return text
    read = property(lambda self: functools.partial(self._turn, "read"))
    close = property(lambda self: functools.partial(self._turn, "close"))
_open = builtins.open
def _host_open(path, *args, **kwargs):
    if not _suites(sys._getframe(1)):
        return _open(path, *args, **kwargs)
    if _due("open"):
        raise OSError("no " + path)
    return _File(_open(path, *args, **kwargs), path)
builtins.open = _host_open
class _Verdict(_Noted, tuple):
    pass
def _classify(text, _plain=agents.main_agent.MainAgent._classify_llm_error):
    if _due("classifier"):
        raise LookupError("classifier call " + str(_calls["classifier"]))
    verdict = _Verdict(_plain(text))
    verdict._made("verdict " + str(_calls["classifier"]))
    return verdict
agents.main_agent.MainAgent._classify_llm_error = staticmethod(_classify)
class _Repaired(_Noted, dict):
    pass
def _repair(raw, _plain=agents.base._repair_json_args):
    if _due("repair"):
        raise ValueError("repair call " + str(_calls["repair"]))
    got = _plain(raw)
    if type(got) is not dict:
        return got
    repaired = _Repaired(got)
    repaired._made("repair " + str(_calls["repair"]))
    return repaired
agents.base._repair_json_args = _repair
class _NotCompiled(_Noted, OSError):
    pass
def _compile(path, **options):
    if _due("compile"):
        error = _NotCompiled("compile call " + str(_calls["compile"]))
        error._made("error " + str(_calls["compile"]))
        raise error
py_compile.compile = _compile
# the suite's other calls of functions a host can replace, each failed at
# its n-th call from the suite's frames
import json, os
def _failing(kind, plain):
    def call(*args, **kwargs):
        if _suites(sys._getframe(1)) and _due(kind):
            raise OSError(kind + " call " + str(_calls[kind]))
        return plain(*args, **kwargs)
    return call
for _owner, _name in ((builtins, "print"), (os.path, "abspath"), (os.path, "dirname"),
                      (os, "chdir"), (os.path, "join"), (json, "load"), (sys, "exit")):
    setattr(_owner, _name, _failing(_name, getattr(_owner, _name)))
_FRAMES = {{"<module>": "init scripts.vendrik", "check": "scripts.vendrik.check"}}
tracemalloc.start(1)
try:
    import scripts.vendrik
except BaseException as exc:
    _say(f"ENDED {{type(exc).__name__}}: {{exc}}")
    for entry in traceback.extract_tb(exc.__traceback__):
        if entry.filename.endswith(("scripts/vendrik", "scripts/vendrik.py")):
            _say(f"ENTRY {{_FRAMES.get(entry.name, entry.name)}} {{entry.lineno}}")
        elif entry.filename == "<string>":
            _say(f"ENTRY host {{entry.name}} {{entry.lineno}}")
    del exc
_say("DROPPED")
gc.collect()
_say("COLLECTED")
left = sorted((t.traceback[0].lineno, t.size) for t in tracemalloc.take_snapshot().traces
              if t.traceback[0].filename.endswith(("scripts/vendrik", "scripts/vendrik.py")))
_say(f"LEFT IN THE SUITE'S FRAMES {{left}}")
sys.stdout.flush()
__import__("os")._exit(0)
"""


def failing_paths():
    """(kind, key) of every failing read, close and call, and None for the
    run where nothing fails."""
    yield None
    for kind in ("read", "close"):
        for rel in READ_AT:
            yield kind, rel
    for kind, calls in (("open", len(READ_AT)), ("classifier", CLASSIFIER_CALLS),
                        ("repair", REPAIR_CALLS), ("compile", COMPILE_CALLS),
                        *OTHER_CALLS.items()):
        for n in range(1, calls + 1):
            yield kind, n


class HostObjectsFreed(unittest.TestCase):
    maxDiff = None

    def run_on(self, failing, script):
        host = Host(script=script)
        self.addCleanup(host.close)
        return host.run(HOST.format(failing=failing), then_import=False)

    def test_every_failing_path(self):
        scripts = {}
        for failing in failing_paths():
            with self.subTest(failing=failing):
                module = self.run_on(failing, script=False)
                self.assertEqual(module.status, 0, module)
                if failing:  # the call is one the run makes
                    self.assertRegex(module.stderr, "(?m)^FAILING %s %s$" % failing)
                closes = re.findall(r"^CLOSED (\S+) (\S+)$", module.stderr, re.M)
                stderr = re.sub(r"^CLOSED .*\n", "", module.stderr, flags=re.M)
                lines = stderr.split("\n")
                ended = next(i for i, line in enumerate(lines) if line.startswith("ENDED "))
                kind, key = failing or (None, None)
                if kind == "close":
                    # the script never closes: its run where that file's read
                    # fails instead. The text the read answered is freed as
                    # the close's exception unwinds, the file with it.
                    made, freed = "MADE text " + key, "FREED text " + key
                    # json.load has let go of the text it parsed before the close
                    self.assertEqual(lines[ended - 3:ended],
                                     [made, freed, "FAILING close " + key] if key == "package.json"
                                     else [made, "FAILING close " + key, freed], module)
                    lines[ended - 3:ended] = ["FAILING read " + key]
                    stderr = "\n".join(lines)
                    script = scripts[("read", key)]
                    if key == "package.json":  # the read failed inside json.load
                        script.stderr = re.sub(r"^ENTRY host call \d+\n", "", script.stderr,
                                               flags=re.M)
                else:
                    script = scripts[failing] = self.run_on(failing, script=True)
                self.assertEqual(module.stdout, script.stdout)
                self.assertEqual(stderr, script.stderr)
                # every host object made is freed once the exception is
                # dropped and the collector has run
                made = re.findall(r"^MADE (.*)$", stderr, re.M)
                collected = stderr[:stderr.index("\nCOLLECTED\n")]
                self.assertEqual(sorted(re.findall(r"^FREED (.*)$", collected, re.M)),
                                 sorted(made))
                # each file opened closed once: at its reading line as soon
                # as its read returned, else as the exception unwinds
                opened = re.findall(r"^MADE file (.*)$", stderr, re.M)
                self.assertEqual(sorted(rel for rel, _ in closes), sorted(opened), module)
                for rel, line in closes:
                    read = re.search(f"^MADE text {re.escape(rel)}$", module.stderr, re.M)
                    self.assertEqual(line, str(READ_AT[rel]) if read else "-", (rel, module))
                before = module.stderr[:re.search(r"^ENDED ", module.stderr, re.M).start()]
                self.assertEqual(re.findall(r"^CLOSED (\S+)", before, re.M),
                                 [rel for rel, _ in closes])
                # nothing of the suite's frames stays allocated: what is
                # left in them is what the script's run leaves
                self.assertRegex(stderr, r"\nLEFT IN THE SUITE'S FRAMES \[.*\]\n")


# The step object from the body's code (the classifier's caller), and what
# of its type the collector walks, after the run.
STEP_TYPE = r"""
import contextlib, gc, io, sys
import agents.main_agent as _agent
_codes = []
def _classify(text, _plain=_agent.MainAgent._classify_llm_error):
    _codes.append(sys._getframe(1).f_code)
    return _plain(text)
_agent.MainAgent._classify_llm_error = staticmethod(_classify)
with contextlib.redirect_stdout(io.StringIO()):
    try:
        import scripts.vendrik
    except SystemExit:
        pass
step_type = type(_codes[0].co_consts[0])
dictionary, = gc.get_referents(step_type.__dict__)
parts = {"dictionary": dictionary, "__mro__": step_type.__mro__, "__bases__": step_type.__bases__}
parts.update(dictionary)
walked = {id(o) for o in gc.get_objects()}
for name, part in parts.items():
    sys.stderr.write(f"PART {name} {type(part).__name__} {gc.is_tracked(part)} {id(part) in walked}\n")
"""


class StepTypeUntracked(unittest.TestCase):
    def test_left_out_of_the_collectors_walks(self):
        host = Host()
        self.addCleanup(host.close)
        result = host.run(STEP_TYPE, then_import=False)
        parts = re.findall(r"^PART (\S+) (\S+) (\S+) (\S+)$", result.stderr, re.M)
        # the dictionary, its seven slot wrappers, and the bases
        self.assertEqual(sorted((name, kind) for name, kind, _, _ in parts if kind != "NoneType"),
                         sorted([("dictionary", "dict"), ("__mro__", "tuple"), ("__bases__", "tuple")]
                                + [(slot, "wrapper_descriptor") for slot in (
                                    "__call__", "__getattribute__", "__neg__", "__bool__",
                                    "__invert__", "__and__", "__rand__")]), result)
        for name, kind, tracked, walked in parts:
            with self.subTest(part=name):
                self.assertEqual((tracked, walked), ("False", "False"))


if __name__ == "__main__":
    unittest.main()
