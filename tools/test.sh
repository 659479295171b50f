#!/usr/bin/env bash
# Builds every variant and runs all tests under CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$("$here/tools/build.sh")
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
