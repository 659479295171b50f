#!/usr/bin/env bash
# Provide a CPython 3.13, 3.14 or 3.15: the release interpreter and headers,
# and with --debug the debug interpreter as well:
#   tools/provision-python.sh [VERSION] [--debug] [--arch arm64]
# VERSION is 3.14 by default. Uses pythonVERSION from PATH when there is one;
# otherwise assembles a private copy from Debian's unstable-suite binary
# packages, leaving the system's apt sources and installed packages untouched.
# --debug on a private copy adds the debug interpreter's packages to it.
# --arch arm64 provides the arm64 interpreter and headers, always private, and
# qemu-user to run it: pythonVERSION there is a wrapper that runs the arm64
# interpreter under qemu-aarch64 (no debug interpreter).
# Prints the directory that holds pythonVERSION (and pythonVERSIONd when provisioned).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

say() { printf 'provision: %s\n' "$*" >&2; }
die() { printf 'provision: error: %s\n' "$*" >&2; exit 1; }

usage="usage: tools/provision-python.sh [3.13|3.14|3.15] [--debug] [--arch amd64|arm64] | --pytest"
version=3.14
debug=""
pytest=""
arch=amd64
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --debug) debug=1 ;;
    --pytest) pytest=1 ;;
    --arch) i=$((i + 1)); arch=${args[i]:-} ;;
    --arch=*) arch=${args[i]#--arch=} ;;
    3.13 | 3.14 | 3.15) version=${args[i]} ;;
    [0-9]*) die "unsupported version '${args[i]}': 3.13, 3.14 or 3.15" ;;
    *) die "$usage" ;;
  esac
done
case $arch in
  amd64) triplet=x86_64-linux-gnu loader=ld-linux-x86-64.so.2 ;;
  arm64) triplet=aarch64-linux-gnu loader=ld-linux-aarch64.so.1 ;;
  "") die "$usage" ;;
  *) die "unsupported architecture '$arch': amd64 or arm64" ;;
esac
# This machine runs amd64 programs; arm64 ones run under emulation.
emulated=""
[ "$arch" = amd64 ] || emulated=1
[ -z "$emulated" ] || [ -z "$debug" ] || die "no debug interpreter for $arch: it is tested on amd64"

py=python$version
cache=${VENDRIK_CACHE:-$here/.cache}
prefix=$cache/$py${emulated:+-$arch}
release_stamp=$prefix/.complete
debug_stamp=$prefix/.debug
# where pythonVERSION is: the interpreter itself, or the wrapper that emulates it
bindir=$prefix/usr/bin
[ -z "$emulated" ] || bindir=$prefix/bin

# (a version manager's shim for a version it does not enable is on PATH but
# does not run)
if [ -z "$pytest" ] && [ -z "$emulated" ] && [ -z "${VENDRIK_FORCE_PRIVATE:-}" ] &&
  command -v "$py" >/dev/null 2>&1 &&
  "$py" -c "" >/dev/null 2>&1; then
  say "using $(command -v "$py")"
  dirname "$(command -v "$py")"
  exit 0
fi

if [ -z "$pytest" ] && [ -f "$release_stamp" ] && { [ -z "$debug" ] || [ -f "$debug_stamp" ]; }; then
  say "private CPython $version ($arch) already in $prefix"
  echo "$bindir"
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

# One private apt state per architecture, each with the unstable suite's
# lists of that architecture only; apt takes it for the native one, so
# `apt-get download NAME` fetches NAME of that architecture.
apt_dir_of() {
  if [ "$1" = amd64 ]; then echo "$cache/apt"; else echo "$cache/apt-$1"; fi
}
apt_opts_of() {
  local dir
  dir=$(apt_dir_of "$1")
  mkdir -p "$dir/sources" "$dir/lists/partial" "$dir/archives/partial"
  cat >"$dir/sources/private.sources" <<SRC
Types: deb
URIs: $mirror
Suites: sid
Components: main
Architectures: $1
Signed-By: $keyring
SRC
  apt_opts=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$dir/sources"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache::Archives=$dir/archives"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "Acquire::Languages=none"
    -o "APT::Architecture=$1" -o "APT::Architectures::=$1"
    -o "APT::Sandbox::User=root"
  )
}

# download ARCH DIR PACKAGE...: the packages into DIR; lists older than a
# day, or missing a package, are updated first.
download() {
  local pkg_arch=$1 into=$2 dir
  shift 2
  dir=$(apt_dir_of "$pkg_arch")
  apt_opts_of "$pkg_arch"
  mkdir -p "$into"
  (cd "$into" && rm -f ./*.deb)
  if [ -n "$(find "$dir/lists/.updated" -mmin -1440 2>/dev/null)" ] &&
    (cd "$into" && apt-get "${apt_opts[@]}" -qq download "$@" >/dev/null 2>&1); then
    return 0
  fi
  say "updating private package lists from $mirror (sid, $pkg_arch)"
  apt-get "${apt_opts[@]}" -qq update >&2 || die "apt-get update of the private lists failed"
  touch "$dir/lists/.updated"
  (cd "$into" && rm -f ./*.deb && apt-get "${apt_opts[@]}" -qq download "$@" >&2)
}

# --pytest: the unstable suite's pytest (pure Python, for any version) and
# what it needs, for the test of a host's own pytest run; prints the
# directory to put on PYTHONPATH.
if [ -n "$pytest" ]; then
  into=$cache/pytest
  if [ ! -f "$into/.complete" ]; then
    download amd64 "$cache/apt/debs-pytest" python3-pytest python3-pluggy python3-iniconfig \
      python3-packaging python3-pygments || die "pytest could not be downloaded"
    rm -rf "$into" && mkdir -p "$into"
    for deb in "$cache"/apt/debs-pytest/*.deb; do dpkg -x "$deb" "$into"; done
    rm -rf "$cache/apt/debs-pytest"
    touch "$into/.complete"
  fi
  echo "$into/usr/lib/python3/dist-packages"
  exit 0
fi

debs=$(apt_dir_of "$arch")/debs-$version
lib=$prefix/usr/lib/$triplet

if [ -z "$emulated" ]; then
  # patchelf from this machine's own release, fetched by its pool path and
  # checked against the hash of that release's signed index: the unstable
  # suite's patchelf lays out interpreters that crash at start.
  patchelf=$cache/patchelf/usr/bin/patchelf
  patchelf_deb=pool/main/p/patchelf/patchelf_0.14.3-1+b1_amd64.deb
  patchelf_sha256=0364b90e81faabbb9569076063952c7bcbf07f83d954a2f2602a163d65be60e6
  if [ ! -x "$patchelf" ]; then
    mkdir -p "$cache/apt"
    /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$mirror/$patchelf_deb" \
      "$cache/apt/patchelf.deb" "SHA256:$patchelf_sha256" >"$cache/apt/patchelf.log" 2>&1 ||
      { cat "$cache/apt/patchelf.log" >&2; die "patchelf could not be downloaded"; }
    rm -rf "$cache/patchelf" && dpkg -x "$cache/apt/patchelf.deb" "$cache/patchelf"
    rm -f "$cache/apt/patchelf.deb"
  fi
else
  # qemu-user of the unstable suite (a static program, twice as fast here as
  # this machine's own release's); only the one emulator is kept.
  qemu=$cache/qemu/qemu-aarch64
  if [ ! -x "$qemu" ]; then
    download amd64 "$cache/apt/debs-qemu" qemu-user || die "qemu-user could not be downloaded"
    rm -rf "$cache/qemu.tmp" && mkdir -p "$cache/qemu.tmp"
    dpkg-deb --fsys-tarfile "$cache"/apt/debs-qemu/qemu-user_*.deb |
      tar -x -C "$cache/qemu.tmp" ./usr/bin/qemu-aarch64
    mv "$cache/qemu.tmp/usr/bin/qemu-aarch64" "$cache/qemu.tmp/" && rm -rf "$cache/qemu.tmp/usr"
    rm -rf "$cache/qemu" && mv "$cache/qemu.tmp" "$cache/qemu"
    rm -rf "$cache/apt/debs-qemu"
  fi
fi

# Points an unpacked interpreter at the private loader and libraries. The
# emulated one keeps its file as it is: its wrapper names the loader and the
# library path.
relink() {
  [ -f "$prefix/usr/bin/$1" ] || die "$1 missing from the unpacked packages"
  if [ -z "$emulated" ]; then
    "$patchelf" --set-interpreter "$lib/$loader" --force-rpath --set-rpath "$lib" \
      "$prefix/usr/bin/$1"
  else
    mkdir -p "$prefix/bin"
    cat >"$prefix/bin/$1" <<WRAP
#!/bin/sh
exec "$qemu" "$lib/$loader" --library-path "$lib" "$prefix/usr/bin/$1" "\$@"
WRAP
    chmod +x "$prefix/bin/$1"
  fi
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
  say "downloading ${#pkgs[@]} packages ($arch)"
  download "$arch" "$debs" "${pkgs[@]}" || die "a package could not be downloaded (see above)"
  rm -rf "$prefix.tmp" && mkdir -p "$prefix.tmp"
  unpack "$prefix.tmp"
  rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"
  relink "$py"
  "$bindir/$py" -c "import json, zlib, py_compile, sys; assert sys.version_info[:2] == (${version/./, })" ||
    die "the private interpreter does not run"
  # the package version, which the debug packages added later must match
  dpkg-deb -f "$(ls "$debs/${py}_"*.deb)" Version >"$release_stamp"
  [ -z "$debug" ] || check_debug
  say "private CPython $("$bindir/$py" -c 'import platform; print(platform.python_version(), platform.machine())') ready in $prefix"
elif [ -n "$debug" ] && [ ! -f "$debug_stamp" ]; then
  release=$(cat "$release_stamp")
  say "adding the debug interpreter ($release)"
  if [ -z "$release" ] || ! download "$arch" "$debs" "$py-dbg=$release" "lib$py-dbg=$release"; then
    # the suite has moved on from the release interpreter's version: start again
    say "no debug packages of version '$release' in the suite; provisioning anew"
    rm -f "$release_stamp"
    exec 9>&-
    exec "$0" "$version" --debug
  fi
  unpack "$prefix"
  check_debug
fi
echo "$bindir"
