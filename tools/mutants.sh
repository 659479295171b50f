#!/usr/bin/env bash
# Mutants of the module's sources, each built and tested in a copy of the tree
# (run on demand, not in CI):
#   tools/mutants.sh [--version 3.12|3.13|3.14|3.15] [--arch ARCH] [-j N] [--all-killers]
#                    [--record FILE] [--list] [NAME ...]
#   tools/mutants.sh --write-order FILE ...
# Prints the test that kills each mutant (every test with --all-killers), then
# the survivors; exits 1 when one survives. -j N works on N mutants side by
# side, each in its own copy of the tree. --arch builds for another machine of
# tools/machines.sh and runs its tests under emulation: its own mutants (a byte
# order, a word size), or those named. -h says how the tests are ordered and
# how to refresh that order.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=3.14
for ((i = 1; i <= $#; i++)); do [ "${!i}" = --version ] && { j=$((i + 1)); version=${!j}; }; done
bindir=$("$here/tools/provision-python.sh" "$version" --debug 2>/dev/null)
exec "$bindir/python$version" "$here/tools/mutants.py" "$@"
