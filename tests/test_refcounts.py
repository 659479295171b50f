"""Repeated imports in one process leave the debug interpreter's reference
total and allocated blocks exactly where they were."""

import json
import sys
import unittest

from support import Host, HostCase, module_in


def reported(testcase, result, label):
    """The JSON a measuring run wrote to stderr after its label."""
    line = next((l for l in result.stderr.split("\n") if l.startswith(label + " ")), None)
    testcase.assertIsNotNone(line, result)
    return json.loads(line[len(label) + 1:])

MEASURE = r"""
import array, contextlib, gc, io, json, sys
import py_compile
# compilation keeps about one reference per file in the interpreter's own caches
py_compile.compile = lambda *a, **k: None

def suite():
    with contextlib.redirect_stdout(io.StringIO()):
        try:
            import scripts.vendrik
        except SystemExit as e:
            assert e.code == {code}, e.code
    sys.path.pop(0)  # the ROOT each run puts in front

def measure(times):
    # the counts go into arrays made beforehand, so that nothing the measuring
    # makes is alive at one count and not at the other
    counts = array.array("q", [0]) * (4 * times)
    for i in range(times):
        for at in (4 * i, 4 * i + 2):
            if at % 4:
                suite()
            gc.collect()
            # the type attribute cache holds references to the names it has
            # seen, and fills and churns with the hash seed: emptied, the
            # totals are exact
            sys._clear_type_cache()
            counts[at] = sys.gettotalrefcount()
            counts[at + 1] = sys.getallocatedblocks()
    return {{"refs": [counts[4 * i + 2] - counts[4 * i] for i in range(times)],
             "blocks": [counts[4 * i + 3] - counts[4 * i + 1] for i in range(times)]}}

{setup}
for _ in range({warm}):
    suite()
measure(1)  # the measuring's own first use is not counted
sys.stderr.write("DELTAS " + json.dumps(measure({times})) + "\n")
"""


# (host, the exit status of each import, code run before the imports)
HOSTS = [
    ("sample host", 0, ""),
    # from agents.main_agent import MainAgent takes the module-table entry
    # agents.main_agent.MainAgent, the loaded module lacking the name
    ("name from the module table", 0,
     "import agents.main_agent as _held\n"
     "sys.modules['agents.main_agent.MainAgent'] = _held.MainAgent\n"
     "del _held.MainAgent\n"),
    # check called after the run, outside any: once as a run of its own,
    # then with arguments that do not bind (no name, too many, an unknown
    # keyword, a keyword that is no text, a value given twice)
    ("check called outside a run", 0,
     "_held = []\n"
     "def _compile(path, **options):\n"
     "    if not _held:\n"
     "        _held.append(sys.modules['scripts.vendrik'].check)\n"
     "py_compile.compile = _compile\n"
     "_plain = suite\n"
     "def suite():\n"
     "    _held.clear()\n"
     "    _plain()\n"
     "    with contextlib.redirect_stdout(io.StringIO()):\n"
     "        _held[0]('outside', True)\n"
     "        _held[0]('outside', 0, 'detail')\n"
     "    for args, kwargs in (((), {}), (('a', 1, 2, 3), {}), (('a', 1), {'other': 1}),\n"
     "                         (('a', 1), {1: 2}), (('a', 1), {'cond': 2})):\n"
     "        try:\n"
     "            _held[0](*args, **kwargs)\n"
     "        except TypeError:\n"
     "            pass\n"),
    # a host thread's checks at every classifier call, one passing and one
    # failing, made while the suite waits for the thread
    ("a host thread that calls check", 1,
     "import threading\n"
     "import agents.main_agent as _agent\n"
     "def _checks():\n"
     "    check = sys.modules['scripts.vendrik'].check\n"
     "    check('thread', True)\n"
     "    check('thread', 0, 'detail')\n"
     "def _classify(text, _plain=_agent.MainAgent._classify_llm_error):\n"
     "    t = threading.Thread(target=_checks)\n"
     "    t.start()\n"
     "    t.join()\n"
     "    return _plain(text)\n"
     "_agent.MainAgent._classify_llm_error = staticmethod(_classify)\n"),
    # section D's except branch while the importer handles an exception
    ("failed compile inside an except block", 1,
     "def _compile(path, **options):\n"
     "    if path.endswith('api_server.py'):\n"
     "        raise OSError('not compiled')\n"
     "py_compile.compile = _compile\n"
     "_plain = suite\n"
     "def suite():\n"
     "    try:\n"
     "        raise KeyError('handled')\n"
     "    except KeyError:\n"
     "        _plain()\n"),
]

# 3.15's lazy imports: the body's imports are its frame's, each name resolved
# and bound in place at its first use
if hasattr(sys, "set_lazy_imports"):
    HOSTS.append(("lazy imports", 0, "sys.set_lazy_imports('all')\n"))


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"), "needs the debug interpreter")
class RepeatedImports(HostCase):
    WARM = 20  # the interpreter's other caches have filled by then
    TIMES = 15

    def test_a_run_adds_no_reference_and_no_block(self):
        for name, code, setup in HOSTS:
            with self.subTest(host=name):
                self.measure(name, code, setup)

    def measure(self, name, code, setup):
        result = self.host.run(MEASURE.format(warm=self.WARM, times=self.TIMES, setup=setup,
                                              code=code), then_import=False)
        deltas = reported(self, result, "DELTAS")
        for kind in ("refs", "blocks"):
            kind_name = {"refs": "references", "blocks": "blocks"}[kind]
            if name == "sample host":
                sys.stderr.write(f"figure: {kind_name} added per repeated import, {self.TIMES} "
                                 f"imports after {self.WARM}: {sorted(set(deltas[kind]))}\n")
            # a single reference or block kept by a run shows in every run
            self.assertEqual(deltas[kind], [0] * self.TIMES, kind)


# Each module call of a run failed, in a fork of its own, then a second
# import that runs clean: what the two leave against two clean imports. The
# first failures fall where the texts and the frames' codes are made, which a
# later import makes again only if the failed one let go of what it had made.
# The calls are counted as the sweep goes: the first k whose import ends as a
# clean one (SystemExit(0), the same report) is past the run's last call.
FAILED_THEN_CLEAN = r"""
import contextlib, gc, io, json, os, sys, warnings
warnings.simplefilter("ignore", ResourceWarning)  # a file whose open is failed after the fact

def suite(k):
    os.environ["VENDRIK_FAIL_AT"] = str(k)
    path = list(sys.path)
    out = io.StringIO()
    end = "completed"
    with contextlib.redirect_stdout(out):
        try:
            import scripts.vendrik
        except SystemExit as e:
            end = repr(e.code)
        except BaseException as e:
            end = type(e).__name__
    sys.modules.pop("scripts.vendrik", None)
    sys.path[:] = path
    return end, out.getvalue()

def counted():
    gc.collect()
    sys._clear_type_cache()
    return sys.getallocatedblocks(), sys.gettotalrefcount()

import agents.main_agent, agents.base, py_compile, traceback
py_compile.compile = lambda *a, **k: None
deltas = {}
clean = None
for k in range(5000):  # a run's calls are far fewer
    r, w = os.pipe()
    if os.fork() == 0:
        os.close(r)
        blocks, refs = counted()
        # how the failed import ended, written before the count so that
        # nothing of it is counted
        os.write(w, json.dumps(suite(k)).encode() + b"\n")
        suite(0)
        after = counted()
        os.write(w, json.dumps([after[0] - blocks, after[1] - refs]).encode())
        os._exit(0)
    os.close(w)
    chunks = []
    while chunk := os.read(r, 1 << 16):
        chunks.append(chunk)
    os.close(r)
    os.wait()
    end, deltas[k] = map(json.loads, b"".join(chunks).split(b"\n"))
    if k == 0:
        clean = end
    elif end == clean:  # past the run's last call: it failed nothing
        del deltas[k]
        break
sys.stderr.write("FAILED_THEN_CLEAN " + json.dumps(deltas) + "\n")
"""


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"), "needs the debug interpreter")
class FailedThenClean(unittest.TestCase):
    def test_a_failed_import_lets_go_of_what_it_made(self):
        module = module_in("debug-faults")
        if module is None:
            self.skipTest("the fault-injection variant is not built")
        host = Host(module)
        self.addCleanup(host.close)
        result = host.run(FAILED_THEN_CLEAN, then_import=False, timeout=600)
        deltas = reported(self, result, "FAILED_THEN_CLEAN")
        clean = deltas.pop("0")
        points = len(deltas)
        self.assertGreater(points, 500, "a run's every call failed")
        self.assertLess(points, 4999, "no k past a run's last call")
        extra = {k: [d[0] - clean[0], d[1] - clean[1]] for k, d in deltas.items()}
        sys.stderr.write(f"figure: blocks and references a failed import then a clean one leave "
                         f"beyond two clean ones, each of a run's {points} module calls failed: "
                         f"{sum(e[0] for e in extra.values())} blocks, "
                         f"{sum(e[1] for e in extra.values())} references\n")
        # The interpreter's own caches move about one block a failed import
        # (and a few references at a handful of points); what a failed import
        # made and kept would grow with the point, and a single object kept by
        # every failed import would double the blocks and show in the
        # references.
        for kind, name, bound in ((0, "blocks", points * 3 // 2),
                                  (1, "references", 100 + points // 8)):
            with self.subTest(kind=name):
                self.assertLessEqual(max(e[kind] for e in extra.values()), 40, extra)
                self.assertLessEqual(sum(e[kind] for e in extra.values()), bound, extra)


if __name__ == "__main__":
    unittest.main()
