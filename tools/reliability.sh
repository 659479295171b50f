#!/usr/bin/env bash
# Runs the reliability tests and prints their figures for the README:
#   tools/reliability.sh [VERSION]          the sweeps as CI runs them
#   tools/reliability.sh [VERSION] --full   every allocation of a run failed in turn (slow)
# VERSION is 3.14 (the default), 3.12, 3.13 or 3.15.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=3.14
for arg in "$@"; do
  case $arg in
    --full) export VENDRIK_NOMEMORY_STRIDE=1 ;;
    3.*) version=$arg ;;
    *) echo "usage: tools/reliability.sh [3.12|3.13|3.14|3.15] [--full]" >&2; exit 2 ;;
  esac
done
build=$("$here/tools/build.sh" "$version" --all)
bindir=$("$here/tools/provision-python.sh" "$version" 2>/dev/null)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build" -R 'test_faults|test_refcounts|_sanitized' -j "$(nproc)" -V >"$log" 2>&1 || status=$?
sanitized=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: [0-9.]+/test_[a-z_]+_sanitized \.+ +Passed' "$log" || true)
echo "Figures of $(date -u +%Y-%m-%d), CPython $("$bindir/python$version" -c 'import platform; print(platform.python_version())'):"
echo
grep -o 'figure: .*' "$log" | sed 's/^figure: /- /' | sort -u
echo "- sanitizer runs (AddressSanitizer + UBSan, behaviour tests): $sanitized test files passed, no reports"
[ $status -eq 0 ] || { echo "some reliability tests failed; see ctest output" >&2; tail -50 "$log" >&2; }
exit $status
