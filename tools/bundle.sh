#!/usr/bin/env bash
# The drop-in bundle: the module built for CPython 3.13, 3.14 and 3.15 on
# x86-64 and on arm64, with the suite's script and their SHA256SUMS, in
# dist/vendrik-1.53.17.tar.gz; prints its path. Unpacked into a host tree
# (tar -xzf vendrik-1.53.17.tar.gz -C HOST) every interpreter loads its own
# file; `sha256sum -c SHA256SUMS` in HOST checks them.
# The same commit gives the same bytes wherever and whenever it is built:
# the module files name no build directory, and the archive's members come in
# a fixed order with the commit's time, a fixed owner and mode, compressed without a name
# or a time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
suite_version=1.53.17
versions=(3.13 3.14 3.15)
archs=(amd64 arm64)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
install -d -m 0755 "$stage/scripts"
install -m 0644 "$here/scripts/vendrik" "$stage/scripts/vendrik"
for version in "${versions[@]}"; do
  for arch in "${archs[@]}"; do
    build=$(VENDRIK_BUILD="$here/build/bundle/$version-$arch" \
      "$here/tools/build.sh" "$version" --arch "$arch")
    module=$(ls "$build"/release/vendrik.cpython-3*.so)
    install -m 0755 "$module" "$stage/scripts/"
  done
done

members=(scripts/vendrik)
while IFS= read -r module; do members+=("$module"); done < <(cd "$stage" && ls scripts/*.so | LC_ALL=C sort)
[ ${#members[@]} -eq $((1 + ${#versions[@]} * ${#archs[@]})) ] ||
  { echo "bundle: expected one module per version and architecture" >&2; exit 1; }
(cd "$stage" && sha256sum "${members[@]}" >SHA256SUMS && chmod 0644 SHA256SUMS)

# the members' time: the commit's, or the epoch outside a git checkout
mtime=$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 0)
mkdir -p "$here/dist"
archive=$here/dist/vendrik-$suite_version.tar.gz
(cd "$stage" && tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=@$mtime \
  --no-recursion -cf - SHA256SUMS "${members[@]}") | gzip -n -9 >"$archive.tmp"
mv "$archive.tmp" "$archive"
echo "$archive"
