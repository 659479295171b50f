#!/usr/bin/env bash
# The drop-in bundle: the module for CPython 3.13, 3.14 and 3.15 on every
# machine of tools/machines.sh (x86-64, arm64, armhf, i386, ppc64el, riscv64
# and s390x) and for 3.12 on x86-64, the suite's script and their SHA256SUMS
# in one archive:
#   tools/bundle.sh [--out FILE]                   builds the 22 modules and packs them
#   tools/bundle.sh [--out FILE] --modules FILE... packs these built module files instead
# FILE defaults to dist/vendrik-1.53.17.tar.gz; prints the archive's path.
# Unpacked into a host tree (tar -xzf vendrik-1.53.17.tar.gz -C HOST) every
# interpreter loads its own file; `sha256sum -c SHA256SUMS` in HOST checks them.
# The same commit gives the same bytes wherever and whenever it is built:
# the module files name no build directory, and the archive's members come in
# a fixed order with the commit's time, a fixed owner and mode, compressed
# without a name or a time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/machines.sh
. "$here/tools/machines.sh"
suite_version=1.53.17
usage="usage: tools/bundle.sh [--out FILE] [--modules FILE...]"
archive=$here/dist/vendrik-$suite_version.tar.gz
modules=()
given=""
while [ $# -gt 0 ]; do
  case $1 in
    --out) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; archive=$2; shift 2 ;;
    --modules) given=1; shift; modules=("$@"); break ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -z "$given" ] || [ ${#modules[@]} -gt 0 ] || { echo "$usage" >&2; exit 2; }

if [ -z "$given" ]; then
  for version in 3.13 3.14 3.15; do
    for arch in $machines; do
      build=$(VENDRIK_BUILD="$here/build/bundle/$version-$arch" \
        "$here/tools/build.sh" "$version" --arch "$arch")
      modules+=("$(ls "$build"/release/vendrik.cpython-3*.so)")
    done
  done
  # 3.12 from the interpreter this machine has (no Debian suite has one)
  build=$(VENDRIK_BUILD="$here/build/bundle/3.12-amd64" "$here/tools/build.sh" 3.12) ||
    { echo "bundle: the 3.12 module needs a python3.12 (on PATH or among pyenv's versions)" >&2; exit 1; }
  modules+=("$(ls "$build"/release/vendrik.cpython-3*.so)")
fi

# the machines' multiarch triplets, which end the module files' names
multiarchs=$(table_column 3)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
install -d -m 0755 "$stage/scripts"
install -m 0644 "$here/scripts/vendrik" "$stage/scripts/vendrik"
for module in "${modules[@]}"; do
  name=$(basename "$module")
  triplet=${name#vendrik.cpython-3[0-9][0-9]-}
  triplet=${triplet%.so}
  [[ $name =~ ^vendrik\.cpython-3[0-9]+-[a-z0-9_-]+\.so$ ]] && [[ " $multiarchs " == *" $triplet "* ]] ||
    { echo "bundle: $module is not named as a module file (vendrik.cpython-3XY-TRIPLET.so, TRIPLET one of $multiarchs)" >&2; exit 1; }
  [ ! -e "$stage/scripts/$name" ] || { echo "bundle: $name given twice" >&2; exit 1; }
  install -m 0755 "$module" "$stage/scripts/$name"
done

members=(scripts/vendrik)
while IFS= read -r name; do members+=("scripts/$name"); done < <(
  cd "$stage/scripts" && for f in vendrik.cpython-*.so; do echo "$f"; done | LC_ALL=C sort)
(cd "$stage" && sha256sum "${members[@]}" >SHA256SUMS && chmod 0644 SHA256SUMS)

# the members' time: the commit's, or the epoch outside a git checkout
mtime=$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 0)
mkdir -p "$(dirname "$archive")"
(cd "$stage" && tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=@"$mtime" \
  --no-recursion -cf - SHA256SUMS "${members[@]}") | gzip -n -9 >"$archive.tmp"
mv "$archive.tmp" "$archive"
echo "$archive"
