#!/usr/bin/env bash
# Builds every variant for CPython 3.14 and 3.15 and runs all tests under
# CTest, one version after the other; extra arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
status=0
for version in 3.14 3.15; do
  build=$(VENDRIK_BUILD= "$here/tools/build.sh" "$version" --all)
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=1
done
exit $status
