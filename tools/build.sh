#!/usr/bin/env bash
# Builds the module (and its test variants) against CPython 3.14, provisioning
# the interpreter first when the machine has none. Prints the build directory.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bindir=$("$here/tools/provision-python.sh")
python=$bindir/python3.14
debug=""
[ -x "$bindir/python3.14d" ] && debug=$bindir/python3.14d
build=${VENDRIK_BUILD:-$here/build}
cmake -S "$here" -B "$build" -DPython_EXECUTABLE="$python" -DVENDRIK_DEBUG_PYTHON="$debug" \
  ${VENDRIK_CMAKE_ARGS:-} >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" >&2
echo "$build"
