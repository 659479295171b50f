#!/usr/bin/env bash
# Mutants of the module's sources, each built and tested in a copy of the tree
# (run on demand, not in CI; about half a minute a mutant on many cores):
#   tools/mutants.sh [--version 3.13|3.14|3.15] [--arch ARCH] [--list] [NAME ...]
# Prints which tests kill each mutant, then the survivors; exits 1 when one survives.
# --arch builds for another machine of tools/machines.sh and runs its tests
# under emulation: its own mutants (a byte order, a word size), or those named.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=3.14
for ((i = 1; i <= $#; i++)); do [ "${!i}" = --version ] && { j=$((i + 1)); version=${!j}; }; done
bindir=$("$here/tools/provision-python.sh" "$version" --debug 2>/dev/null)
exec "$bindir/python$version" "$here/tools/mutants.py" "$@"
