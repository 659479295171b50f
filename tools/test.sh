#!/usr/bin/env bash
# Builds every variant for CPython 3.13, 3.14 and 3.15 on this machine, and
# 3.12's where this machine has a python3.12 (on PATH or among pyenv's
# versions), and the 3.14 module of every other machine of tools/machines.sh,
# then runs all their tests in one CTest run (the longest first, whatever
# build they are of; the other machines' under emulation); extra arguments go
# to ctest. One line at the end says which 3.12 was tested, or that none was.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/machines.sh
. "$here/tools/machines.sh"
targets=(3.13 3.14 3.15)
# 3.12 only where the machine has one: no Debian suite has it to assemble
tested_312="test: no python3.12 on PATH or among pyenv's versions: 3.12 not tested"
if bindir_312=$("$here/tools/provision-python.sh" 3.12 2>/dev/null); then
  targets=(3.12 "${targets[@]}")
  tested_312="test: CPython $("$bindir_312/python3.12" -c 'import platform; print(platform.python_version())') tested ($bindir_312/python3.12)"
fi
for arch in $emulated_machines; do targets+=("3.14 --arch $arch"); done
# every missing cross compiler in one installation
# shellcheck disable=SC2086 # the machines are words
install_cross_compilers $emulated_machines || exit 1
# Every build at once, each provisioning its own interpreter (one
# provisioning at a time: they share the index, and tools/provision-python.sh
# holds a lock), so that downloading one overlaps compiling another and no
# core waits on a build's configure step or its last link. Each build's
# output is printed when it ends. The other machines build only the module
# their tests load (other-minor runs in the tests of this machine's builds).
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for i in "${!targets[@]}"; do
  case ${targets[i]} in
    *--arch*) options=() ;;
    *) options=(--all) ;;
  esac
  # shellcheck disable=SC2086 # the target is a version and its options
  VENDRIK_BUILD= "$here/tools/build.sh" ${targets[i]} "${options[@]}" >"$logs/$i.dir" 2>"$logs/$i.log" &
  pids+=($!)
done
status=0
builds=()
for i in "${!targets[@]}"; do
  if wait "${pids[i]}"; then
    builds+=("$(tail -1 "$logs/$i.dir")")
    cat "$logs/$i.log" >&2
  else
    cat "$logs/$i.log" >&2
    echo "test: the build of ${targets[i]} failed" >&2
    status=1
  fi
done
# one test tree over every build, so that CTest runs them side by side
all=$here/build/all
mkdir -p "$all"
printf 'subdirs("%s")\n' "${builds[@]}" >"$all/CTestTestfile.cmake"
ctest --test-dir "$all" --output-on-failure -j "$(nproc)" "$@" || status=1
echo "$tested_312"
exit $status
