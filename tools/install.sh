#!/usr/bin/env bash
# Puts the built module, and the suite's script beside it, into a host tree's
# scripts/ directory:
#   tools/install.sh HOST_TREE [BUILD_DIR]      BUILD_DIR defaults to build/3.14
# HOST_TREE must exist and look like a host tree (an agents/ directory or a
# package.json); nothing is created otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: tools/install.sh HOST_TREE [BUILD_DIR]" >&2; exit 2; }
host=$1
build=${2:-$here/build/3.14}
[ -d "$host" ] || { echo "install: $host: no such directory" >&2; exit 1; }
[ -d "$host/agents" ] || [ -f "$host/package.json" ] ||
  { echo "install: $host is not a host tree (no agents/ and no package.json)" >&2; exit 1; }
module=$(ls "$build"/release/vendrik.cpython-3*.so 2>/dev/null | head -n 1)
[ -n "$module" ] || { echo "install: no built module in $build/release; run tools/build.sh" >&2; exit 1; }
mkdir -p "$host/scripts"
cp "$module" "$here/scripts/vendrik" "$host/scripts/"
echo "installed $(basename "$module") and vendrik into $host/scripts/" >&2
