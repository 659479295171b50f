"""Cost of one run: the module, the same suite as two plain scripts (the
benchmark's own plain_suite.py and the suite's script scripts/vendrik), and the
host-work floor, each imported from scripts/ of a copy of the sample host.

    python3 bench/run.py BUILD_DIR [--runs N]

Prints each one's instruction count (callgrind: the mean over several memory
layouts, host copies in directories of different lengths under different hash
seeds, since one layout moves a count by some thousands) and median wall
time, the overheads over the floor, and the ratios of the module's overhead to
those of the two plain scripts, naming the leaner."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
CANDIDATES = (("module", "vendrik"), ("plain script", "plain_suite"),
              ("suite script", "vendrik_script"), ("floor", "floor"))
PLAIN = ("plain script", "suite script")


def host_copy(build, where):
    root = Path(where) / "host"
    shutil.copytree(REPO / "host", root,
                    ignore=shutil.ignore_patterns("__pycache__", "vendrik*.so", "vendrik"))
    module = sorted((Path(build) / "release").glob("vendrik.*.so"))
    if not module:
        sys.exit(f"no built module in {build}/release")
    shutil.copy(module[0], root / "scripts")
    for script in ("plain_suite.py", "floor.py"):
        shutil.copy(HERE / script, root / "scripts")
    shutil.copy(REPO / "scripts" / "vendrik", root / "scripts" / "vendrik_script.py")
    return root


# the layouts counted: directories of these lengths, each under these seeds
DIRECTORIES = ("a", "bb-" + "b" * 20, "ccc-" + "c" * 60)
SEEDS = ("0", "1", "2")


def environment(seed="0"):
    """The same environment whoever runs the benchmark from wherever: the
    environment's size and texts (the caller's working directory in PWD,
    say) move every allocation of a run, and where the C library's realloc
    copies, a count by tens of thousands."""
    return {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "LC_ALL": "C.UTF-8",
            "PYTHONHASHSEED": seed}  # the same work every run of a layout


def run(root, name, prefix=(), seed="0"):
    return subprocess.run([*prefix, sys.executable, "-c", f"import scripts.{name}"], cwd=root,
                          env=environment(seed), capture_output=True, text=True)


VALGRIND = "valgrind"


def instructions(root, name, seed="0"):
    done = run(root, name, (VALGRIND, "--tool=callgrind", "--callgrind-out-file=/dev/null"),
               seed)
    found = re.search(r"Collected : (\d+)", done.stderr)
    if not found:
        sys.exit(f"callgrind gave no count for {name}:\n{done.stderr[-2000:]}")
    return int(found.group(1))


def wall_ms(root, runs):
    """Median milliseconds of each candidate, the runs interleaved so that the
    machine's load falls on all of them alike."""
    times = {name: [] for _, name in CANDIDATES}
    for _ in range(runs):
        for name in times:
            start = time.perf_counter()
            run(root, name)
            times[name].append((time.perf_counter() - start) * 1000)
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    global VALGRIND
    VALGRIND = shutil.which("valgrind")  # found on the caller's PATH, run by its path
    if not VALGRIND:
        sys.exit("valgrind is needed (apt-get install valgrind)")
    # under /tmp whatever TMPDIR says: the host paths are part of every layout
    with tempfile.TemporaryDirectory(prefix="vendrik-bench-", dir="/tmp") as where:
        roots = [host_copy(args.build, os.path.join(where, d)) for d in DIRECTORIES]
        for root in roots:
            reports = {}
            for label, name in CANDIDATES:  # warm the byte-code caches, stdlib and host
                for _ in range(2):
                    done = run(root, name)
                reports[label] = (done.returncode, done.stdout)
            for plain in PLAIN:
                if reports["module"] != reports[plain]:
                    sys.exit(f"the module and the {plain} disagree on the sample host")
        walls = wall_ms(roots[0], args.runs)
        layouts = [(root, seed) for root in roots for seed in SEEDS]
        figures = {label: (round(statistics.mean(instructions(root, name, seed)
                                                 for root, seed in layouts)), walls[name])
                   for label, name in CANDIDATES}
    floor_instr, floor_ms = figures["floor"]
    print(f"CPython {sys.version.split()[0]}, one `python -c \"import scripts.X\"` on the sample host,"
          f" caches warm; instructions: mean of {len(layouts)} layouts ({len(DIRECTORIES)} "
          f"directories x {len(SEEDS)} hash seeds); wall time: median of {args.runs} runs")
    print()
    print(f"| {'run':<13}| {'instructions':>14} | {'over the floor':>15} | {'wall ms':>8} |")
    print(f"|{'-' * 14}|{'-' * 16}|{'-' * 17}|{'-' * 10}|")
    for label, _ in CANDIDATES:
        count, ms = figures[label]
        over = "" if label == "floor" else f"{count - floor_instr:,}"
        print(f"| {label:<13}| {count:>14,} | {over:>15} | {ms:>8.1f} |")
    module_over = figures["module"][0] - floor_instr
    leaner = min(PLAIN, key=lambda label: figures[label][0])
    print()
    # both ratios, each naming its script, then which one is the leaner
    for label in PLAIN:
        print(f"module overhead / {label} overhead: "
              f"{module_over / (figures[label][0] - floor_instr):.3f}")
    print(f"the leaner plain script: the {leaner}")


if __name__ == "__main__":
    main()
