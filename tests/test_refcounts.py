"""Repeated imports in one process leave the debug interpreter's reference
total and allocated blocks where the same host work alone leaves them."""

import json
import shutil
import statistics
import sys
import unittest

from support import REPO, HostCase

MEASURE = r"""
import contextlib, gc, io, json, os, sys
import py_compile
# compilation keeps about one reference per file in the interpreter's own caches
py_compile.compile = lambda *a, **k: None

def suite():
    with contextlib.redirect_stdout(io.StringIO()):
        try:
            import scripts.vendrik
        except SystemExit as e:
            assert e.code == 0, e.code

# the benchmark's floor: the same host work in a plain module that ends
# its import the same way
def alone():
    try:
        import scripts.floor
    except SystemExit:
        pass

def measure(run, times):
    refs, blocks = [0] * times, [0] * times
    for i in range(times):
        gc.collect()
        r, b = sys.gettotalrefcount(), sys.getallocatedblocks()
        run()
        sys.path.pop(0)  # the ROOT each run puts in front
        gc.collect()
        refs[i], blocks[i] = sys.gettotalrefcount() - r, sys.getallocatedblocks() - b
    return refs, blocks

measure(suite, 500)  # until the interpreter's own caches have filled
measure(alone, 500)
out = {{"suite": measure(suite, {times}), "alone": measure(alone, {times})}}
sys.stderr.write("DELTAS " + json.dumps(out) + "\n")
"""


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"), "needs the debug interpreter")
class RepeatedImports(HostCase):
    TIMES = 15

    def test_a_run_adds_nothing_over_the_host_work(self):
        shutil.copy(REPO / "bench" / "floor.py", self.host.path("scripts"))
        result = self.host.run(MEASURE.format(times=self.TIMES), then_import=False)
        line = next((l for l in result.stderr.split("\n") if l.startswith("DELTAS ")), None)
        self.assertIsNotNone(line, result)
        deltas = json.loads(line[7:])
        for kind, index in (("references", 0), ("blocks", 1)):
            suite = statistics.median(deltas["suite"][index])
            alone = statistics.median(deltas["alone"][index])
            sys.stderr.write(f"figure: {kind} added per repeated import, median of {self.TIMES}: "
                             f"suite {suite}, same host work alone {alone}\n")
            with self.subTest(kind=kind, suite=deltas["suite"][index], alone=deltas["alone"][index]):
                # A run makes hundreds of objects, and a leak in the suite would
                # be at least one per case (a dozen or more). Once warm, the
                # interpreter's own caches still move the totals by a reference
                # or two a run either way, so only that much is allowed.
                self.assertLessEqual(suite, alone + 4)


if __name__ == "__main__":
    unittest.main()
