#!/usr/bin/env bash
# Builds every variant for CPython 3.13, 3.14 and 3.15 and runs all tests
# under CTest, one version after the other, then the arm64 build for 3.14
# and its tests under emulation; extra arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in 3.13 3.14 3.15 "3.14 --arch arm64"; do
  # shellcheck disable=SC2086 # the target is a version and its options
  build=$(VENDRIK_BUILD= "$here/tools/build.sh" $target --all)
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=1
done
exit $status
