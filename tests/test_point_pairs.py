"""Two actions in one run, the module against its script: what the every-point
sweep does at one point (tests/test_every_point.py), done at two. A fault
that takes two points (a name rebound at one, an operation failing at a later
one) shows only here.

- Seeded pairs: the first of the sweep's actions in a seeded order that leave
  a run behind, each followed by a raise at two later points of that run (its
  own points, recorded with the first action made).
- Section D's except branch: a raise in the try block (by the recorded check
  of line 173, with an exception whose text is itself a point), then a raise
  at each point of the except branch that follows.
- A missing manifest: every rebinding of the sweep at a point of section D,
  on a host without package.json.

stdout and the whole stderr, every event that tools see of the suite's frames
and the end of the run must be the same. VENDRIK_PAIRS_SEED picks another
order (the order is the same on every run without it)."""

import os
import random
import re
import unittest
from types import SimpleNamespace

from oracle import SameRun, prepare_both, recording, remove, run_prepared
from sweep import END, FAILING, action_at, forked_result, forked_runs, planned, points

SEED = int(os.environ.get("VENDRIK_PAIRS_SEED", "1553"))
PAIRS = 20  # first actions that leave a run behind; each with two later raises
RAISE = "raise LookupError('at the point')"
# a point the recording host writes, with the line its frame stands at
POINT = re.compile(r"^POINT (\S+) next \S+ last \S+ line (\d+)$", re.M)


def later_points(hosts, first):
    """The points of the script's run with the action `first` made, from
    that action on: (key, line)."""
    (script,) = run_prepared(hosts[1:], "_points.points(names=False)\n" + first + END,
                             then_import=False, quick_exit=True)
    after = script.stderr.split("\nOP plan ", 1)
    if len(after) < 2:
        return []
    return POINT.findall(after[1])


class PairsOfPoints(SameRun):
    @classmethod
    def setUpClass(cls):
        # the hosts kept for the class's tests
        cls.hosts = prepare_both(SimpleNamespace(addCleanup=cls.addClassCleanup),
                                 [recording(), *FAILING])
        cls.found = points(cls.hosts)[0]

    def run_pairs(self, first, then):
        """The run with the action `first`, then a raise at each point of
        `then`, each a child forked at its point from one run with `first`;
        (point, module's result, script's result) for each."""
        made = forked_runs(self, self.hosts, [(key, RAISE) for key in then], True, first)
        for number, key in enumerate(then):
            yield key, *(forked_result(host, number) for host in made)

    def assertSamePair(self, module, script):
        self.assertIsNotNone(module, "the module's run never reached the point")
        self.assertIsNotNone(script, "the script's run never reached the point")
        self.assertEqual(script.stderr.count("OP plan "), 2, script.stderr[-2000:])
        self.assertSameRun(module, script)

    def test_seeded_pairs(self):
        rng = random.Random(SEED)
        actions = list(planned(self.found))
        pairs = firsts = 0
        # in a seeded order, the first PAIRS actions that leave a run behind
        # (a raise at most points ends it)
        for key, code in rng.sample(actions, len(actions)):
            if firsts == PAIRS:
                break
            first = action_at(key, code)
            later = [p for p, _ in later_points(self.hosts, first) if p != key]
            firsts += bool(later)
            for then in rng.sample(later, min(2, len(later))):
                with self.subTest(first=(key, code), then=then):
                    # two runs each: one forked from a run that forks at two
                    # points only would cost more
                    self.assertSamePair(*run_prepared(
                        self.hosts, "_events.events()\n" + first + action_at(then, RAISE) + END,
                        then_import=False, quick_exit=True))
                    pairs += 1
        self.assertEqual(firsts, PAIRS)
        self.assertGreater(pairs, PAIRS)

    def test_except_branch_failing_after_the_try_block(self):
        # the check of line 173 raises for the first file; then the except
        # branch raises at each of its points: its check, check's lines and
        # counters, the exception's text
        for raised in (RAISE, "raise Unprintable('at the point')"):
            first = f"_recording.PLAN.append((\"OP check call 'compile agents/main_agent.py', True, ''\", {raised!r}))\n"
            branch = []
            for key, line in later_points(self.hosts, first):
                if key.startswith("line:body:") and int(line) not in (174, 175):
                    break  # past the except branch
                branch.append(key)
            self.assertGreater(len(branch), 5)
            for point, module, script in self.run_pairs(first, branch):
                with self.subTest(first=raised, then=point):
                    self.assertSamePair(module, script)

    def test_rebinding_in_section_d_without_a_manifest(self):
        hosts = prepare_both(self, [recording(), *FAILING, remove("package.json")])
        (script,) = run_prepared(hosts[1:], "_points.points(names=False)\n" + END,
                                 then_import=False, quick_exit=True)
        lines = dict(POINT.findall(script.stderr))
        actions = [(key, code) for key, code in planned(self.found)
                   if not code.startswith("raise") and int(lines.get(key, 0)) >= 164]
        made = forked_runs(self, hosts, actions, True)
        for number, (key, code) in enumerate(actions):
            with self.subTest(point=key, action=code):
                module, script = (forked_result(host, number) for host in made)
                self.assertIsNotNone(module, "the module's run never reached the point")
                self.assertIsNotNone(script, "the script's run never reached the point")
                self.assertSameRun(module, script)
        self.assertGreater(len(actions), 20)


if __name__ == "__main__":
    unittest.main()
