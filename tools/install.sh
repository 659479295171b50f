#!/usr/bin/env bash
# Puts the built module into a host tree's scripts/ directory:
#   tools/install.sh HOST_TREE [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: tools/install.sh HOST_TREE [BUILD_DIR]" >&2; exit 2; }
host=$1
build=${2:-$here/build}
module=$(ls "$build"/release/vendrik.cpython-314-*.so 2>/dev/null | head -n 1)
[ -n "$module" ] || { echo "install: no built module in $build/release; run tools/build.sh" >&2; exit 1; }
mkdir -p "$host/scripts"
cp "$module" "$host/scripts/"
echo "installed $(basename "$module") into $host/scripts/" >&2
