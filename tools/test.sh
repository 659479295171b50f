#!/usr/bin/env bash
# Builds every variant for CPython 3.13, 3.14 and 3.15 on this machine and the
# 3.14 module of every other machine of tools/machines.sh, then runs all their
# tests in one CTest run (the longest first, whatever build they are of; the
# other machines' under emulation); extra arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/machines.sh
. "$here/tools/machines.sh"
targets=(3.13 3.14 3.15)
for arch in $emulated_machines; do targets+=("3.14 --arch $arch"); done
# every missing cross compiler in one installation
# shellcheck disable=SC2086 # the machines are words
install_cross_compilers $emulated_machines || exit 1
# Every interpreter provisioned in the background, in the order the builds
# take them (one at a time: they share the index), so that downloading one
# overlaps compiling another; a build whose interpreter is not there yet
# provisions it itself, or waits for the one under way.
(
  for target in "${targets[@]}"; do
    case $target in
      *--arch*) options=($target) ;;  # word-split: the version and its machine
      *) options=("$target" --debug) ;;
    esac
    "$here/tools/provision-python.sh" "${options[@]}" || true
    [ "$target" != 3.13 ] || "$here/tools/provision-python.sh" --pytest || true
  done
) >/dev/null 2>&1 &
provisioning=$!
status=0
builds=()
for target in "${targets[@]}"; do
  # shellcheck disable=SC2086 # the target is a version and its options
  if build=$(VENDRIK_BUILD= "$here/tools/build.sh" $target --all); then
    builds+=("$build")
  else
    echo "test: the build of $target failed" >&2
    status=1
  fi
done
wait "$provisioning" || true
# one test tree over every build, so that CTest runs them side by side
all=$here/build/all
mkdir -p "$all"
printf 'subdirs("%s")\n' "${builds[@]}" >"$all/CTestTestfile.cmake"
ctest --test-dir "$all" --output-on-failure -j "$(nproc)" "$@" || status=1
exit $status
