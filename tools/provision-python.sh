#!/usr/bin/env bash
# Provide a CPython 3.14 (release and debug interpreters, headers).
# Uses python3.14 from PATH when there is one; otherwise assembles a private
# copy from Debian's unstable-suite binary packages, leaving the system's apt
# sources and installed packages untouched.
# Prints the directory that holds python3.14 (and python3.14d when provisioned).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${VENDRIK_CACHE:-$here/.cache}
prefix=$cache/python3.14
stamp=$prefix/.complete

say() { printf 'provision: %s\n' "$*" >&2; }
die() { printf 'provision: error: %s\n' "$*" >&2; exit 1; }

if [ -z "${VENDRIK_FORCE_PRIVATE:-}" ] && command -v python3.14 >/dev/null 2>&1; then
  say "using $(command -v python3.14)"
  dirname "$(command -v python3.14)"
  exit 0
fi

if [ -f "$stamp" ]; then
  say "private CPython 3.14 already in $prefix"
  echo "$prefix/usr/bin"
  exit 0
fi

command -v apt-get >/dev/null || die "apt-get not found; install python3.14 and put it on PATH"
command -v dpkg >/dev/null || die "dpkg not found; install python3.14 and put it on PATH"

# The mirror comes from the system's own deb822 sources, so no host is named here.
sys_sources=/etc/apt/sources.list.d/debian.sources
[ -r "$sys_sources" ] || die "cannot read $sys_sources to find the Debian mirror"
mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' "$sys_sources")
[ -n "$mirror" ] || die "no mirror URI in $sys_sources"
keyring=$(awk '/^Signed-By:/ {print $2; exit}' "$sys_sources")
[ -n "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg

apt_dir=$cache/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/debs"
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

pkgs=(python3.14 python3.14-minimal libpython3.14 libpython3.14-minimal
  libpython3.14-stdlib libpython3.14-dev python3.14-dev python3.14-dbg
  libpython3.14-dbg libc6 libc-gconv-modules-extra zlib1g libexpat1 libssl3t64
  libffi8 libbz2-1.0 liblzma5 libzstd1 libsqlite3-0 libuuid1 libncursesw6
  libtinfo6 libreadline8t64 libgcc-s1 libstdc++6 libmpdec4)

say "downloading ${#pkgs[@]} packages"
(cd "$apt_dir/debs" && rm -f ./*.deb &&
  apt-get "${apt_opts[@]}" -qq download "${pkgs[@]}" "patchelf/bookworm" >&2) ||
  die "a package could not be downloaded (see above)"

rm -rf "$prefix.tmp" && mkdir -p "$prefix.tmp" "$cache/patchelf"
for deb in "$apt_dir"/debs/*.deb; do
  case $(basename "$deb") in
    patchelf_*) dpkg -x "$deb" "$cache/patchelf" ;;
    *) dpkg -x "$deb" "$prefix.tmp" ;;
  esac
done
rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"

patchelf=$cache/patchelf/usr/bin/patchelf
[ -x "$patchelf" ] || die "patchelf was not unpacked"
lib=$prefix/usr/lib/x86_64-linux-gnu
for exe in python3.14 python3.14d; do
  [ -f "$prefix/usr/bin/$exe" ] || die "$exe missing from the unpacked packages"
  "$patchelf" --set-interpreter "$lib/ld-linux-x86-64.so.2" --force-rpath \
    --set-rpath "$lib" "$prefix/usr/bin/$exe"
done

"$prefix/usr/bin/python3.14" -c 'import json, zlib, py_compile, sys; assert sys.version_info[:2] == (3, 14)' ||
  die "the private interpreter does not run"
"$prefix/usr/bin/python3.14d" -c 'import sys; sys.gettotalrefcount()' ||
  die "the private debug interpreter does not run"
touch "$stamp"
say "private CPython $("$prefix/usr/bin/python3.14" -c 'import platform; print(platform.python_version())') ready in $prefix"
echo "$prefix/usr/bin"
