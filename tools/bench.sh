#!/usr/bin/env bash
# Benchmark of one run: module, plain script and host-work floor side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$("$here/tools/build.sh")
bindir=$("$here/tools/provision-python.sh" 2>/dev/null)
exec "$bindir/python3.14" "$here/bench/run.py" "$build" "$@"
