"""The module against its script: a host variant's setups (classifier(),
repair(), recording(), ...), the module's host and the script's made from
them, a run in each with the two trees' differences named alike, and
SameRun's comparison of the two runs."""

import re
import shutil
import unittest

from support import SCRIPT, SCRIPT_FRAMES, Host, install_recorder, wrap_classifier, wrap_repair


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


def interpreter(*args):
    """Interpreter options; the script's files left to the collector stay quiet."""
    return options(args=("-W", "ignore::ResourceWarning", *args))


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
