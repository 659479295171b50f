#!/usr/bin/env bash
# Benchmark of one run: module, plain scripts and host-work floor side by side.
#   tools/bench.sh [VERSION] [--runs N]      VERSION is 3.14 (the default), 3.12, 3.13 or 3.15
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=3.14
case ${1:-} in 3.*) version=$1; shift ;; esac
build=$("$here/tools/build.sh" "$version")
bindir=$("$here/tools/provision-python.sh" "$version" 2>/dev/null)
exec "$bindir/python$version" "$here/bench/run.py" "$build" "$@"
