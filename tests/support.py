"""Temporary host trees with the built module installed, and runs of the suite in them."""

import fnmatch
import importlib.util
import io
import os
import re
import shutil
import stat
import sys
import tempfile
import unittest
import weakref
from pathlib import Path

import forkserver
from expected import A_INPUTS, LABELS, RULE, SUMMARY, TITLE_A, TITLE_B, TITLE_C, TITLE_D

REPO = Path(__file__).resolve().parent.parent
SAMPLE_HOST = REPO / "host"
BUILD = Path(os.environ.get("VENDRIK_BUILD", REPO / "build" / ("%d.%d" % sys.version_info[:2])))
PYTHON = os.environ.get("VENDRIK_PYTHON", sys.executable)
DEBUG = os.environ.get("VENDRIK_DEBUG") == "1"
# the module built with AddressSanitizer and UBSan; every object then comes from malloc
SANITIZED = os.environ.get("VENDRIK_SANITIZED") == "1"


def module_in(variant):
    """The built module of one variant (release, debug, other-minor, ...)."""
    found = sorted((BUILD / variant).glob("vendrik.*.so"))
    return found[0] if found else None


MODULE = Path(os.environ["VENDRIK_MODULE"]) if "VENDRIK_MODULE" in os.environ else module_in(
    "debug" if DEBUG else "sanitized" if SANITIZED else "release")
# the suite written as a plain script, each statement at its script line
SCRIPT = REPO / "scripts" / "vendrik"


def span_rule():
    """The build's rule that names the script's instructions and reads their
    positions (tools/spans.py)."""
    spec = importlib.util.spec_from_file_location("spans", REPO / "tools" / "spans.py")
    rule = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(rule)
    return rule


# The recording host, copied into a host tree under these names: the values
# that record what the suite does to them, the points of a run, and the
# tool-event recorder.
RECORDER = {"_recording.py": REPO / "tests" / "host_recorder.py",
            "_points.py": REPO / "tests" / "host_points.py",
            "_events.py": REPO / "tests" / "host_events.py"}


def cache_value(name):
    """A setting of this tree's build, as CMake recorded it."""
    text = (BUILD / "CMakeCache.txt").read_text(encoding="utf-8")
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.M)
    return found.group(1) if found else ""


def inline_caches(opname):
    """The inline caches this interpreter's compiler gives an instruction
    (3.12's table is a list by opcode, later ones a mapping by name)."""
    import opcode
    entries = opcode._inline_cache_entries
    if isinstance(entries, list):
        return entries[opcode.opmap[opname]] if opname in opcode.opmap else 0
    return entries.get(opname, 0)


# Host code: the host threads' runner of a text of code in a new interpreter
# of the process (tests/host_threads.py), for a prelude that needs one.
def _host_function(path, name):
    import ast
    text = path.read_text(encoding="utf-8")
    found = next(node for node in ast.parse(text).body
                 if isinstance(node, ast.FunctionDef) and node.name == name)
    return ast.get_source_segment(text, found) + "\n"


INTERPRETERS = _host_function(REPO / "tests" / "host_threads.py", "_interpreter_run")

SUITE = "init scripts.vendrik"
CHECK = "scripts.vendrik.check"
# the script's frames, imported as the plain module scripts/vendrik.py
SCRIPT_FRAMES = {"<module>": SUITE, "check": CHECK}

# Reports the traceback entries of whatever ends the import (SystemExit too),
# then lets it go on as it would.
# Each entry's line as the printer finds it, then as the entry itself says
# (tb_lineno). The entries' source lines are not read: 3.13.0's line cache
# imports tokenize only then, which fails where a host took open from the
# builtins.
TRACED_IMPORT = """
try:
    import scripts.vendrik
except BaseException as _exc:
    _t = _exc.__traceback__
    for _f in _tb.StackSummary.extract(_tb.walk_tb(_t), lookup_lines=False):
        __import__("sys").__stderr__.write(f"ENTRY|{_f.filename}|{_f.lineno}|{_f.name}|{_t.tb_lineno}\\n")
        _t = _t.tb_next
    raise
"""


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.lines = self.stdout.split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()
        # (function, line) of every entry in the suite's own file; the
        # script's entries under the names the module gives them
        self.entries = []
        for filename, line, name in re.findall(r"^ENTRY\|([^|]*)\|(\d+)\|([^|]*)\|\d+$", self.stderr,
                                               re.M):
            if filename == "scripts/vendrik":
                self.entries.append((name, int(line)))
            elif filename.endswith("/scripts/vendrik.py") and name in SCRIPT_FRAMES:
                self.entries.append((SCRIPT_FRAMES[name], int(line)))
        rest = [l for l in self.stderr.split("\n") if l and not l.startswith("ENTRY|")]
        self.exception = rest[-1] if rest else ""

    def __repr__(self):
        return f"<status {self.status}\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}>"


def _sample_tree(root, skipped=("__pycache__", "vendrik*.so", "vendrik")):
    """The sample host as (directories, files) below root, read once: each
    directory's relative path, mode and times, each file's with its bytes."""
    directories, files = [], []
    for entry in sorted(os.scandir(root), key=lambda entry: entry.name):
        if any(fnmatch.fnmatch(entry.name, pattern) for pattern in skipped):
            continue
        info = entry.stat(follow_symlinks=False)
        if entry.is_dir(follow_symlinks=False):
            below_directories, below_files = _sample_tree(entry.path, skipped)
            directories.append((entry.name, info.st_mode, info.st_atime_ns, info.st_mtime_ns))
            directories += [(os.path.join(entry.name, rel), *rest) for rel, *rest in below_directories]
            files += [(os.path.join(entry.name, rel), *rest) for rel, *rest in below_files]
        else:
            with open(entry.path, "rb") as f:
                files.append((entry.name, info.st_mode, info.st_atime_ns, info.st_mtime_ns,
                              f.read()))
    return directories, files


_SAMPLE = []  # the sample host's tree, read at the first copy
_COPIED = {}  # (path, size, time) -> (mode, bytes) of the module files and the script copied into hosts


def _write_file(path, mode, data, times=None):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fchmod(fd, stat.S_IMODE(mode))
        if times:
            os.utime(fd, ns=times)
    finally:
        os.close(fd)


def _copy_sample(target):
    """What shutil.copytree(SAMPLE_HOST, target, copy2) makes, without the
    library's many calls a file: each host copy costs a few system calls a
    file, the sample read only once."""
    if not _SAMPLE:
        info = os.stat(SAMPLE_HOST)
        _SAMPLE.extend([*_sample_tree(SAMPLE_HOST), (info.st_mode, info.st_atime_ns, info.st_mtime_ns)])
    directories, files, top = _SAMPLE
    os.mkdir(target)
    for rel, *_ in directories:
        os.mkdir(os.path.join(target, rel))
    for rel, mode, atime, mtime, data in files:
        _write_file(os.path.join(target, rel), mode, data, (atime, mtime))
    # the directories' own modes and times last, deepest first, as copytree sets them
    for rel, mode, atime, mtime in [*reversed(directories), ("", *top)]:
        path = os.path.join(target, rel) if rel else target
        os.chmod(path, stat.S_IMODE(mode))
        os.utime(path, ns=(atime, mtime))


def _copy_in(source, target):
    """shutil.copy(source, target), target a file's path: the bytes and the
    mode, read once a file."""
    info = os.stat(source)
    key = (str(source), info.st_size, info.st_mtime_ns)  # a file rebuilt is read again
    if key not in _COPIED:
        with open(source, "rb") as f:
            _COPIED[key] = (info.st_mode, f.read())
    mode, data = _COPIED[key]
    _write_file(target, mode, data)


def _remove_tree(path):
    """Removes a host's temporary tree, an entry a call. shutil.rmtree opens
    and checks every directory against its being swapped under it, which
    costs a host more calls than its copy; it is left for a tree this way
    cannot remove."""
    with os.scandir(path) as entries:
        for entry in entries:
            if entry.is_dir(follow_symlinks=False):
                _remove_tree(entry.path)
            else:
                os.unlink(entry.path)
    os.rmdir(path)


def _cleanup(path):
    try:
        _remove_tree(path)
    except OSError:
        shutil.rmtree(path, ignore_errors=True)


class Host:
    """A copy of the sample host in a temporary directory, module installed;
    with script=True the plain script stands in its place as scripts/vendrik.py."""

    def __init__(self, module=None, script=False):
        directory = tempfile.mkdtemp(prefix="vendrik-host-")
        # removed at close, or when the host is collected or the process ends
        self._cleanup = weakref.finalize(self, _cleanup, directory)
        self.root = Path(directory) / "host"
        _copy_sample(self.root)
        if script:
            _copy_in(SCRIPT, self.root / "scripts" / "vendrik.py")
            return
        module = module or MODULE
        if module is None:
            raise unittest.SkipTest("the module is not built")
        _copy_in(module, self.root / "scripts" / Path(module).name)

    def close(self):
        self._cleanup()

    def path(self, rel):
        return self.root / rel

    def read(self, rel):
        return self.path(rel).read_text(encoding="utf-8")

    def write(self, rel, content):
        p = self.path(rel)
        p.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            p.write_bytes(content)
        else:
            p.write_text(content, encoding="utf-8")

    def edit(self, rel, old, new, count=-1):
        text = self.read(rel)
        assert old in text, f"{old!r} not in {rel}"
        self.write(rel, text.replace(old, new, count))

    def remove(self, rel):
        p = self.path(rel)
        if p.is_dir():
            shutil.rmtree(p)
        else:
            p.unlink()

    def append(self, rel, text):
        self.write(rel, self.read(rel) + text)

    def inject(self, code):
        """Host code that runs when section A imports agents.main_agent;
        V is the running suite module there."""
        self.edit("agents/main_agent.py", "import re\n",
                  "import re\nimport sys\nV = sys.modules['scripts.vendrik']\n" + code + "\n", 1)

    def run(self, prelude="", traced=True, cwd=None, env=None, python=None, args=(),
            then_import=True, fresh=False, timeout=120, quick_exit=False):
        """Runs python -c "<prelude>; import scripts.vendrik" in the tree, as a
        fork of a server interpreter started the same way (fresh=True: an
        interpreter of its own)."""
        if not then_import:
            code = prelude
        elif traced:
            code = "import traceback as _tb\n" + prelude + TRACED_IMPORT
        else:
            code = prelude + "\nimport scripts.vendrik\n"
        return run_code(code, cwd or self.root, env, python, args, fresh, timeout, quick_exit)


def run_code(code, cwd, env=None, python=None, args=(), fresh=False, timeout=120,
             quick_exit=False):
    """python *args -c code in cwd, in the tests' environment plus env."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    environment.update({"PYTHON_COLORS": "0", "NO_COLOR": "1", "LC_ALL": "C.UTF-8"})
    if SANITIZED:
        environment["PYTHONMALLOC"] = "malloc"
    environment.update(env or {})
    status, out, err = forkserver.run(python or PYTHON, args, code, cwd, environment, timeout,
                                      fresh, quick_exit)
    return Result(status, as_text(out), as_text(err))


def as_text(data):
    # as a text-mode pipe reads it: UTF-8, universal newlines
    return io.TextIOWrapper(io.BytesIO(data), encoding="utf-8", errors="backslashreplace").read()


def wrap_classifier(host, body):
    """Wraps the host classifier: `body` turns `got`, the verdict on the text
    of case number `case`, into the result the suite gets; V is the suite.
    Wrappers stack: each calls the one before it."""
    host.append("agents/main_agent.py", f"""
import sys
V = sys.modules['scripts.vendrik']
_INPUTS = {A_INPUTS!r}
def _wrapped(text, _original=MainAgent._classify_llm_error):
    case = _INPUTS.index(text) + 1
    got = _original(text)
{body}
MainAgent._classify_llm_error = staticmethod(_wrapped)
""")


def wrap_repair(host, body):
    """Wraps the host repair function: `body` turns `got`, the repair of
    `raw` in the n-th call, into the result the suite gets. Every call is
    written to stderr as a line "CALL <repr of raw>"."""
    host.append("agents/base.py", f"""
import sys as _sys
def _repair_json_args(raw, _original=_repair_json_args, _calls=[]):
    _calls.append(raw)
    n = len(_calls)
    _sys.__stderr__.write('CALL ' + repr(raw) + '\\n')
    got = _original(raw)
{body}
""")


def install_recorder(host):
    """The recording host's files copied into host's tree; the prelude
    line that imports them."""
    for name, source in RECORDER.items():
        _copy_in(source, host.path(name))
    return "import _recording, _points, _events\n"


# Host code: check raises for every failed check, as the failure branch of
# section D calls it.
CHECK_RAISES_ON_FAILURE = ("_real = V.check\n"
                           "def _check(name, cond, detail=''):\n"
                           "    if cond is False:\n"
                           "        raise LookupError('in failure check')\n"
                           "    return _real(name, cond, detail)\n"
                           "V.check = _check\n")

# Classes for the body of a repair function's wrapper: results whose
# equality is odd, or whose truth, repr or get raise.
ODD_RESULTS = """
    class Eq:
        def __init__(self, value): self.value = value
        def __eq__(self, other): return self.value
        def __repr__(self): return "Eq"
    class Raises:
        def __bool__(self): raise ValueError("bool")
        def __eq__(self, other): return self
        def __repr__(self): raise ValueError("repr")
        def get(self, *a): raise ValueError("get")
"""


class HostCase(unittest.TestCase):
    """Each test gets a fresh host tree in self.host."""

    maxDiff = None

    def setUp(self):
        self.host = Host()
        self.addCleanup(self.host.close)

    def fresh(self):
        """A new copy of the sample host, for the next case of a table."""
        self.host.close()
        self.host = Host()
        self.addCleanup(self.host.close)

    def assertEnds(self, result, exception, entries, status=1):
        """The import ended with this exception line and these suite entries."""
        self.assertEqual(result.status, status, result)
        self.assertEqual(result.exception, exception, result)
        self.assertEqual(result.entries, entries, result)


# The report, piece by piece.

def passed(label):
    return "  ✓ " + label


def failed(label, detail=""):
    return "  ✗ " + label + " " + detail


def banner(section):
    title = {"A": TITLE_A, "B": TITLE_B, "C": TITLE_C, "D": TITLE_D}[section]
    lines = [RULE, title, RULE]
    return lines if section == "A" else [""] + lines


def summary(passes, fails):
    return ["", RULE, SUMMARY[0] + str(passes) + SUMMARY[1] + str(fails) + SUMMARY[2], RULE]


A_CASES = [f"A{i}" for i in range(1, 12)]
B_CASES = ["B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "B10a", "B10b"]
C_CASES = [f"C{i}" for i in range(1, 9)]
COMPILED = ["agents/main_agent.py", "agents/base.py", "core/llm.py", "core/tool_dispatcher.py",
            "web/api_server.py"]


def section(name, overrides=None):
    """The banner and lines of a section on the sample host; overrides maps a
    case (or a compiled path) to its line."""
    overrides = overrides or {}
    cases = {"A": A_CASES, "B": B_CASES, "C": C_CASES, "D": COMPILED + ["D2"]}[name]
    lines = banner(name)
    for case in cases:
        label = LABELS[case] if case in LABELS else "compile " + case
        lines.append(overrides.get(case, passed(label)))
    return lines


def full_report(overrides=None):
    lines = []
    for name in "ABCD":
        lines += section(name, overrides)
    fails = sum(1 for l in lines if l.startswith("  ✗ "))
    return lines + summary(36 - fails, fails)
