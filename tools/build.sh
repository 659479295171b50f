#!/usr/bin/env bash
# Builds the module against CPython 3.14 or 3.15, provisioning the interpreter
# first when the machine has none, and prints the build directory:
#   tools/build.sh [VERSION] [--all]
# VERSION is 3.14 (the default) or 3.15; the build goes to build/VERSION.
# Without --all only the module a host installs is built, and only the
# release interpreter is provisioned; --all adds the debug interpreter and
# builds the test variants too (other-minor, faults, sanitized and, where the
# debug interpreter is there, debug and debug-faults).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=3.14
all=""
for arg in "$@"; do
  case $arg in
    --all) all=1 ;;
    3.*) version=$arg ;;
    *) echo "usage: tools/build.sh [3.14|3.15] [--all]" >&2; exit 2 ;;
  esac
done
bindir=$("$here/tools/provision-python.sh" "$version" ${all:+--debug})
python=$bindir/python$version
debug=""
[ -x "$bindir/python${version}d" ] && debug=$bindir/python${version}d
build=${VENDRIK_BUILD:-$here/build/$version}
mkdir -p "$build"
cmake -S "$here" -B "$build" -DPython_EXECUTABLE="$python" -DVENDRIK_DEBUG_PYTHON="$debug" \
  ${VENDRIK_CMAKE_ARGS:-} >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
if [ -n "$all" ]; then
  cmake --build "$build" -j "$(nproc)" >&2
else
  cmake --build "$build" -j "$(nproc)" --target vendrik >&2
fi
echo "$build"
