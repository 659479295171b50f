#!/usr/bin/env bash
# Provide a CPython 3.14 or 3.15 (release and debug interpreters, headers):
#   tools/provision-python.sh [VERSION]      VERSION is 3.14 (the default) or 3.15
# Uses pythonVERSION from PATH when there is one; otherwise assembles a private
# copy from Debian's unstable-suite binary packages, leaving the system's apt
# sources and installed packages untouched.
# Prints the directory that holds pythonVERSION (and pythonVERSIONd when provisioned).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

say() { printf 'provision: %s\n' "$*" >&2; }
die() { printf 'provision: error: %s\n' "$*" >&2; exit 1; }

[ $# -le 1 ] || die "usage: tools/provision-python.sh [3.14|3.15]"
version=${1:-3.14}
case $version in
  3.14 | 3.15) ;;
  *) die "unsupported version '$version': 3.14 or 3.15" ;;
esac
py=python$version
cache=${VENDRIK_CACHE:-$here/.cache}
prefix=$cache/$py
stamp=$prefix/.complete

if [ -z "${VENDRIK_FORCE_PRIVATE:-}" ] && command -v "$py" >/dev/null 2>&1; then
  say "using $(command -v "$py")"
  dirname "$(command -v "$py")"
  exit 0
fi

if [ -f "$stamp" ]; then
  say "private CPython $version already in $prefix"
  echo "$prefix/usr/bin"
  exit 0
fi

command -v apt-get >/dev/null || die "apt-get not found; install $py and put it on PATH"
command -v dpkg >/dev/null || die "dpkg not found; install $py and put it on PATH"

# The mirror comes from the system's own deb822 sources, so no host is named here.
sys_sources=/etc/apt/sources.list.d/debian.sources
[ -r "$sys_sources" ] || die "cannot read $sys_sources to find the Debian mirror"
mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' "$sys_sources")
[ -n "$mirror" ] || die "no mirror URI in $sys_sources"
keyring=$(awk '/^Signed-By:/ {print $2; exit}' "$sys_sources")
[ -n "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg

apt_dir=$cache/apt
debs=$apt_dir/debs-$version
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$debs"
cat >"$apt_dir/sources/private.sources" <<SRC
Types: deb
URIs: $mirror
Suites: sid bookworm
Components: main
Signed-By: $keyring
SRC

apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "APT::Default-Release=sid"
  -o "APT::Sandbox::User=root"
)

say "updating private package lists from $mirror (sid, bookworm)"
apt-get "${apt_opts[@]}" -qq update >&2 || die "apt-get update of the private lists failed"

pkgs=("$py" "$py-minimal" "lib$py" "lib$py-minimal"
  "lib$py-stdlib" "lib$py-dev" "$py-dev" "$py-dbg"
  "lib$py-dbg" libc6 libc-gconv-modules-extra zlib1g libexpat1 libssl3t64
  libffi8 libbz2-1.0 liblzma5 libzstd1 libsqlite3-0 libuuid1 libncursesw6
  libtinfo6 libreadline8t64 libgcc-s1 libstdc++6 libmpdec4)

say "downloading ${#pkgs[@]} packages"
(cd "$debs" && rm -f ./*.deb &&
  apt-get "${apt_opts[@]}" -qq download "${pkgs[@]}" "patchelf/bookworm" >&2) ||
  die "a package could not be downloaded (see above)"

rm -rf "$prefix.tmp" && mkdir -p "$prefix.tmp" "$cache/patchelf"
for deb in "$debs"/*.deb; do
  case $(basename "$deb") in
    patchelf_*) dpkg -x "$deb" "$cache/patchelf" ;;
    *) dpkg -x "$deb" "$prefix.tmp" ;;
  esac
done
rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"

patchelf=$cache/patchelf/usr/bin/patchelf
[ -x "$patchelf" ] || die "patchelf was not unpacked"
lib=$prefix/usr/lib/x86_64-linux-gnu
for exe in "$py" "${py}d"; do
  [ -f "$prefix/usr/bin/$exe" ] || die "$exe missing from the unpacked packages"
  "$patchelf" --set-interpreter "$lib/ld-linux-x86-64.so.2" --force-rpath \
    --set-rpath "$lib" "$prefix/usr/bin/$exe"
done

"$prefix/usr/bin/$py" -c "import json, zlib, py_compile, sys; assert sys.version_info[:2] == (${version/./, })" ||
  die "the private interpreter does not run"
"$prefix/usr/bin/${py}d" -c 'import sys; sys.gettotalrefcount()' ||
  die "the private debug interpreter does not run"
touch "$stamp"
say "private CPython $("$prefix/usr/bin/$py" -c 'import platform; print(platform.python_version())') ready in $prefix"
echo "$prefix/usr/bin"
