#!/usr/bin/env bash
# Provide a CPython 3.14 or 3.15: the release interpreter and headers, and with
# --debug the debug interpreter as well:
#   tools/provision-python.sh [VERSION] [--debug]      VERSION is 3.14 (the default) or 3.15
# Uses pythonVERSION from PATH when there is one; otherwise assembles a private
# copy from Debian's unstable-suite binary packages, leaving the system's apt
# sources and installed packages untouched. --debug on a private copy adds the
# debug interpreter's packages to it.
# Prints the directory that holds pythonVERSION (and pythonVERSIONd when provisioned).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

say() { printf 'provision: %s\n' "$*" >&2; }
die() { printf 'provision: error: %s\n' "$*" >&2; exit 1; }

usage="usage: tools/provision-python.sh [3.14|3.15] [--debug]"
version=3.14
debug=""
for arg in "$@"; do
  case $arg in
    --debug) debug=1 ;;
    3.14 | 3.15) version=$arg ;;
    [0-9]*) die "unsupported version '$arg': 3.14 or 3.15" ;;
    *) die "$usage" ;;
  esac
done
py=python$version
cache=${VENDRIK_CACHE:-$here/.cache}
prefix=$cache/$py
release_stamp=$prefix/.complete
debug_stamp=$prefix/.debug

if [ -z "${VENDRIK_FORCE_PRIVATE:-}" ] && command -v "$py" >/dev/null 2>&1; then
  say "using $(command -v "$py")"
  dirname "$(command -v "$py")"
  exit 0
fi

if [ -f "$release_stamp" ] && { [ -z "$debug" ] || [ -f "$debug_stamp" ]; }; then
  say "private CPython $version already in $prefix"
  echo "$prefix/usr/bin"
  exit 0
fi

command -v apt-get >/dev/null || die "apt-get not found; install $py and put it on PATH"
command -v dpkg >/dev/null || die "dpkg not found; install $py and put it on PATH"

mkdir -p "$cache"
exec 9>"$cache/.provision.lock"
flock 9 # one provisioning at a time: they share the package lists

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
Suites: sid
Components: main
Architectures: amd64
Signed-By: $keyring
SRC

apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "Acquire::Languages=none"
  -o "APT::Sandbox::User=root"
)

update_lists() {
  say "updating private package lists from $mirror (sid)"
  apt-get "${apt_opts[@]}" -qq update >&2 || die "apt-get update of the private lists failed"
  touch "$apt_dir/lists/.updated"
}

# Downloads into $debs; lists older than a day, or missing a package, are
# updated first.
download() {
  (cd "$debs" && rm -f ./*.deb)
  if [ -n "$(find "$apt_dir/lists/.updated" -mmin -1440 2>/dev/null)" ] &&
    (cd "$debs" && apt-get "${apt_opts[@]}" -qq download "$@" >/dev/null 2>&1); then
    return 0
  fi
  update_lists
  (cd "$debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" -qq download "$@" >&2)
}

# patchelf from this machine's own release, fetched by its pool path and
# checked against the hash of that release's signed index: the unstable
# suite's patchelf lays out interpreters that crash at start.
patchelf=$cache/patchelf/usr/bin/patchelf
patchelf_deb=pool/main/p/patchelf/patchelf_0.14.3-1+b1_amd64.deb
patchelf_sha256=0364b90e81faabbb9569076063952c7bcbf07f83d954a2f2602a163d65be60e6
if [ ! -x "$patchelf" ]; then
  /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$mirror/$patchelf_deb" \
    "$apt_dir/patchelf.deb" "SHA256:$patchelf_sha256" >"$apt_dir/patchelf.log" 2>&1 ||
    { cat "$apt_dir/patchelf.log" >&2; die "patchelf could not be downloaded"; }
  rm -rf "$cache/patchelf" && dpkg -x "$apt_dir/patchelf.deb" "$cache/patchelf"
  rm -f "$apt_dir/patchelf.deb"
fi

lib=$prefix/usr/lib/x86_64-linux-gnu
# Points an unpacked interpreter at the private loader and libraries.
relink() {
  [ -f "$prefix/usr/bin/$1" ] || die "$1 missing from the unpacked packages"
  "$patchelf" --set-interpreter "$lib/ld-linux-x86-64.so.2" --force-rpath --set-rpath "$lib" \
    "$prefix/usr/bin/$1"
}

unpack() {
  for deb in "$debs"/*.deb; do dpkg -x "$deb" "$1"; done
}

check_debug() {
  relink "${py}d"
  "$prefix/usr/bin/${py}d" -c 'import sys; sys.gettotalrefcount()' ||
    die "the private debug interpreter does not run"
  touch "$debug_stamp"
}

if [ ! -f "$release_stamp" ]; then
  pkgs=("$py" "$py-minimal" "lib$py" "lib$py-minimal" "lib$py-stdlib" "lib$py-dev" "$py-dev"
    libc6 libc-gconv-modules-extra zlib1g libexpat1 libssl3t64 libffi8 libbz2-1.0 liblzma5
    libzstd1 libsqlite3-0 libuuid1 libncursesw6 libtinfo6 libreadline8t64 libgcc-s1
    libstdc++6 libmpdec4)
  [ -z "$debug" ] || pkgs+=("$py-dbg" "lib$py-dbg")
  say "downloading ${#pkgs[@]} packages"
  download "${pkgs[@]}" || die "a package could not be downloaded (see above)"
  rm -rf "$prefix.tmp" && mkdir -p "$prefix.tmp"
  unpack "$prefix.tmp"
  rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"
  relink "$py"
  "$prefix/usr/bin/$py" -c "import json, zlib, py_compile, sys; assert sys.version_info[:2] == (${version/./, })" ||
    die "the private interpreter does not run"
  # the package version, which the debug packages added later must match
  dpkg-deb -f "$(ls "$debs/${py}_"*.deb)" Version >"$release_stamp"
  [ -z "$debug" ] || check_debug
  say "private CPython $("$prefix/usr/bin/$py" -c 'import platform; print(platform.python_version())') ready in $prefix"
elif [ -n "$debug" ] && [ ! -f "$debug_stamp" ]; then
  release=$(cat "$release_stamp")
  say "adding the debug interpreter ($release)"
  if [ -z "$release" ] || ! download "$py-dbg=$release" "lib$py-dbg=$release"; then
    # the suite has moved on from the release interpreter's version: start again
    say "no debug packages of version '$release' in the suite; provisioning anew"
    rm -f "$release_stamp"
    exec 9>&-
    exec "$0" "$version" --debug
  fi
  unpack "$prefix"
  check_debug
fi
echo "$prefix/usr/bin"
