#!/usr/bin/env bash
# Provide a CPython 3.12, 3.13, 3.14 or 3.15: the release interpreter and
# headers, and with --debug the debug interpreter as well:
#   tools/provision-python.sh [VERSION] [--debug] [--arch ARCH]
# VERSION is 3.14 by default. Uses pythonVERSION from PATH when there is one;
# otherwise assembles a private copy from Debian's unstable-suite binary
# packages, leaving the system's apt sources and installed packages untouched.
# No Debian suite has 3.12: a python3.12 on PATH or among pyenv's versions
# (the newest 3.12.N there) is used as it is, with no debug interpreter, and
# where there is none the status is 3 and nothing is assembled. A patch
# release (3.13.0: the first release, for the tests of a user who has not
# updated) is only looked up among pyenv's versions, the same way.
# --debug on a private copy adds the debug interpreter's packages to it.
# --arch ARCH (a Debian architecture of tools/machines.sh: arm64, armhf,
# i386, ppc64el, riscv64 or s390x) provides that machine's interpreter and
# headers, always private, and qemu-user to run it: pythonVERSION there is a
# wrapper that runs the interpreter under the machine's emulator (no debug
# interpreter).
# Prints the directory that holds pythonVERSION (and pythonVERSIONd when provisioned).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/machines.sh
. "$here/tools/machines.sh"

say() { printf 'provision: %s\n' "$*" >&2; }
die() { printf 'provision: error: %s\n' "$*" >&2; exit 1; }

usage="usage: tools/provision-python.sh [3.12|3.13|3.14|3.15] [--debug] [--arch ${machines// /|}] | --pytest"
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
    3.12 | 3.13 | 3.14 | 3.15) version=${args[i]} ;;
    3.1[2-5].[0-9]*) version=${args[i]} ;;
    [0-9]*) die "unsupported version '${args[i]}': 3.12, 3.13, 3.14 or 3.15" ;;
    *) die "$usage" ;;
  esac
done
[ -n "$arch" ] || die "$usage"
machine "$arch" || die "unsupported architecture '$arch': one of $machines"
[ -z "$emulator" ] || [ -z "$debug" ] || die "no debug interpreter for $arch: it is tested on amd64"

py=python${version%.*}
[[ $version == 3.*.* ]] || py=python$version
cache=${VENDRIK_CACHE:-$here/.cache}
prefix=$cache/$py${emulator:+-$arch}
release_stamp=$prefix/.complete
debug_stamp=$prefix/.debug
# where pythonVERSION is: the interpreter itself, or the wrapper that emulates it
bindir=$prefix/usr/bin
[ -z "$emulator" ] || bindir=$prefix/bin

# (a version manager's shim for a version it does not enable is on PATH but
# does not run)
if [ -z "$pytest" ] && [ -z "$emulator" ] && [ -z "${VENDRIK_FORCE_PRIVATE:-}" ] &&
  [[ $version != 3.*.* ]] && command -v "$py" >/dev/null 2>&1 &&
  "$py" -c "" >/dev/null 2>&1; then
  say "using $(command -v "$py")"
  dirname "$(command -v "$py")"
  exit 0
fi

# 3.12 and a patch release: the interpreter a new user of this machine has,
# never assembled
if [ -z "$pytest" ] && { [ "$version" = 3.12 ] || [[ $version == 3.*.* ]]; }; then
  [ -z "$emulator" ] || die "no CPython $version for $arch: it is built and tested on amd64 only"
  pyenv_root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
  pattern=$version.*
  [[ $version != 3.*.* ]] || pattern=$version
  found=""
  for candidate in $(ls -d "$pyenv_root"/versions/$pattern 2>/dev/null | sort -V); do
    if "$candidate/bin/$py" -c "" >/dev/null 2>&1; then found=$candidate/bin; fi
  done
  if [ -z "$found" ]; then
    where="among pyenv's versions"
    [[ $version == 3.*.* ]] || where="on PATH or $where"
    say "no CPython $version $where (Debian has none to assemble)"
    exit 3
  fi
  say "using $found/$py"
  echo "$found"
  exit 0
fi

if [ -z "$pytest" ] && [ -f "$release_stamp" ] && { [ -z "$debug" ] || [ -f "$debug_stamp" ]; }; then
  say "private CPython $version ($arch) already in $prefix"
  echo "$bindir"
  exit 0
fi

for tool in dpkg-deb gpgv /usr/lib/apt/apt-helper; do
  command -v "$tool" >/dev/null || die "$tool not found; install $py and put it on PATH"
done

mkdir -p "$cache"
exec 9>"$cache/.provision.lock"
flock 9 # one provisioning at a time: they share the index

# The mirror comes from the system's own deb822 sources, so no host is named here.
sys_sources=/etc/apt/sources.list.d/debian.sources
[ -r "$sys_sources" ] || die "cannot read $sys_sources to find the Debian mirror"
mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' "$sys_sources")
[ -n "$mirror" ] || die "no mirror URI in $sys_sources"
mirror=${mirror%/}
keyring=$(awk '/^Signed-By:/ {print $2; exit}' "$sys_sources")
[ -n "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg

index=$cache/index

# fetch URL FILE HASH [URL FILE HASH ...]: with apt's own downloader (its proxy
# settings, one connection), each file checked against its hash ("" for none).
fetch() {
  /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$@" >"$index/fetch.log" 2>&1 ||
    { cat "$index/fetch.log" >&2; return 1; }
}

# The unstable suite's index, fetched once a day for every machine and version:
# the signed Release (InRelease, checked against the archive's keyring) and,
# for each machine when it is first asked for, its package list, checked
# against the Release and cut down to the packages any provisioning takes.
wanted='^(lib)?python3\.1[345](-minimal|-stdlib|-dev|-dbg)?$|^(libc6|zlib1g|libexpat1|libgcc-s1|libzstd1|qemu-user)$|^python3-(pytest|pluggy|iniconfig|packaging|pygments|coverage)$'
release() {
  mkdir -p "$index"
  [ -z "$(find "$index/Release" -mmin -1440 2>/dev/null)" ] || return 0
  say "fetching the unstable suite's index from $mirror"
  fetch "$mirror/dists/sid/InRelease" "$index/InRelease" "" || die "the suite's index could not be fetched"
  gpgv --keyring "$keyring" --output "$index/Release.tmp" "$index/InRelease" 2>"$index/gpgv.log" ||
    { cat "$index/gpgv.log" >&2; die "the suite's index is not signed by $keyring"; }
  # an index past its Valid-Until is refused, unless apt here is set not to check
  local check valid
  eval "$(apt-config shell check Acquire::Check-Valid-Until)"
  valid=$(sed -n 's/^Valid-Until: //p' "$index/Release.tmp")
  if [ "${check:-true}" != false ] && [ -n "$valid" ] &&
    [ "$(date -d "$valid" +%s)" -lt "$(date +%s)" ]; then
    die "the suite's index expired on $valid (apt's Acquire::Check-Valid-Until is on)"
  fi
  rm -f "$index"/Packages-* && mv "$index/Release.tmp" "$index/Release"
}
packages_of() {
  local list=$index/Packages-$1 hash
  release
  [ ! -f "$list" ] || return 0
  hash=$(awk -v file="main/binary-$1/Packages.xz" '
    /^[^ ]/ { sums = ($1 == "SHA256:") } sums && $3 == file { print $1; exit }' "$index/Release")
  [ -n "$hash" ] || die "the suite's index lists no packages for $1"
  say "fetching the package list of $1"
  fetch "$mirror/dists/sid/main/binary-$1/Packages.xz" "$index/Packages.xz" "SHA256:$hash" ||
    die "the package list of $1 could not be fetched"
  /usr/lib/apt/apt-helper cat-file "$index/Packages.xz" | awk -v wanted="$wanted" 'BEGIN { RS = ""; FS = "\n" }
    { name = $1; sub(/^Package: /, "", name); if (name ~ wanted) print $0 "\n" }' >"$list.tmp"
  rm -f "$index/Packages.xz" && mv "$list.tmp" "$list"
}

# download ARCH DIR NAME[=VERSION]...: the packages of ARCH into DIR, each
# checked against the hash its list gives.
download() {
  local pkg_arch=$1 into=$2 triples
  shift 2
  packages_of "$pkg_arch"
  mkdir -p "$into" && rm -f "$into"/*.deb
  triples=$(awk -v names="$*" -v mirror="$mirror" -v into="$into" 'BEGIN { RS = ""; FS = "\n"
      n = split(names, want, " ")
      for (i = 1; i <= n; i++) { split(want[i], nv, "="); need[nv[1]] = nv[2] } }
    { name = version = file = sum = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Package: /) name = substr($i, 10)
        else if ($i ~ /^Version: /) version = substr($i, 10)
        else if ($i ~ /^Filename: /) file = substr($i, 11)
        else if ($i ~ /^SHA256: /) sum = substr($i, 9) }
      if ((name in need) && !(name in found) && (need[name] == "" || need[name] == version)) {
        found[name] = 1; base = file; sub(/.*\//, "", base)
        print mirror "/" file; print into "/" base; print "SHA256:" sum } }
    END { for (name in need) if (!(name in found)) { print "missing " name > "/dev/stderr"; exit 1 } }
    ' "$index/Packages-$pkg_arch") || return 1
  local list=()
  mapfile -t list <<<"$triples"
  fetch "${list[@]}"
}
# the same, with the index fetched anew once when a package is not where a
# list of earlier today says it is
download_fresh() {
  download "$@" && return 0
  [ -n "$(find "$index/Release" -mmin -10 2>/dev/null)" ] && return 1
  say "fetching the index anew"
  rm -f "$index/Release"
  download "$@"
}

# --pytest: the unstable suite's pytest (pure Python, for any version) and
# what it needs, for the test of a host's own pytest run, and its coverage
# (its compiled tracer for the versions it is built for, its Python tracer
# for the others), for the tests of what tools see; prints the directory to
# put on PYTHONPATH.
if [ -n "$pytest" ]; then
  into=$cache/pytest
  tools="python3-pytest python3-pluggy python3-iniconfig python3-packaging python3-pygments python3-coverage"
  if [ "$(cat "$into/.complete" 2>/dev/null)" != "$tools" ]; then
    # shellcheck disable=SC2086 # the package names, word by word
    download_fresh amd64 "$cache/debs-pytest" $tools || die "pytest and coverage could not be downloaded"
    rm -rf "$into" && mkdir -p "$into"
    for deb in "$cache"/debs-pytest/*.deb; do dpkg-deb -x "$deb" "$into"; done
    rm -rf "$cache/debs-pytest"
    echo "$tools" >"$into/.complete"
  fi
  echo "$into/usr/lib/python3/dist-packages"
  exit 0
fi

debs=$cache/debs-$version-$arch
lib=$prefix/usr/lib/$multiarch

if [ -z "$emulator" ]; then
  # patchelf from this machine's own release, fetched by its pool path and
  # checked against the hash of that release's signed index: the unstable
  # suite's patchelf lays out interpreters that crash at start.
  patchelf=$cache/patchelf/usr/bin/patchelf
  patchelf_deb=pool/main/p/patchelf/patchelf_0.14.3-1+b1_amd64.deb
  patchelf_sha256=0364b90e81faabbb9569076063952c7bcbf07f83d954a2f2602a163d65be60e6
  if [ ! -x "$patchelf" ]; then
    mkdir -p "$index"
    fetch "$mirror/$patchelf_deb" "$cache/patchelf.deb" "SHA256:$patchelf_sha256" ||
      die "patchelf could not be downloaded"
    rm -rf "$cache/patchelf" && dpkg-deb -x "$cache/patchelf.deb" "$cache/patchelf"
    rm -f "$cache/patchelf.deb"
  fi
else
  # qemu-user of the unstable suite (static programs, twice as fast here as
  # this machine's own release's): the emulators of every machine of the
  # table at once, and nothing else of the package.
  qemu=$cache/qemu/$emulator
  if [ ! -x "$qemu" ]; then
    download_fresh amd64 "$cache/debs-qemu" qemu-user || die "qemu-user could not be downloaded"
    rm -rf "$cache/qemu.tmp" && mkdir -p "$cache/qemu.tmp"
    members=()
    for one in $(table_column 5 emulated); do members+=("./usr/bin/$one"); done
    dpkg-deb --fsys-tarfile "$cache"/debs-qemu/qemu-user_*.deb |
      tar -x -C "$cache/qemu.tmp" --strip-components=3 "${members[@]}"
    rm -rf "$cache/qemu" && mv "$cache/qemu.tmp" "$cache/qemu"
    rm -rf "$cache/debs-qemu"
  fi
fi

# Points an unpacked interpreter at the private loader and libraries. The
# emulated one keeps its file as it is: its wrapper runs it under the
# emulator with the tree as the root its loader and libraries are found in
# (the tree's lib and lib64 are the usr ones, as on the machine itself, and
# its empty loader cache keeps this machine's, which lists 32-bit libraries
# of its own, from being read).
relink() {
  [ -f "$prefix/usr/bin/$1" ] || die "$1 missing from the unpacked packages"
  if [ -z "$emulator" ]; then
    "$patchelf" --set-interpreter "$lib/$loader" --force-rpath --set-rpath "$lib" \
      "$prefix/usr/bin/$1"
  else
    mkdir -p "$prefix/bin"
    cat >"$prefix/bin/$1" <<WRAP
#!/bin/sh
exec "$qemu"${cpu:+ -cpu $cpu} -L "$prefix" "$prefix/usr/bin/$1" "\$@"
WRAP
    chmod +x "$prefix/bin/$1"
  fi
}

unpack() {
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$1"; done
  for dir in lib lib64; do
    [ ! -d "$1/usr/$dir" ] || [ -e "$1/$dir" ] || ln -s "usr/$dir" "$1/$dir"
  done
  [ -z "$emulator" ] || { mkdir -p "$1/etc" && : >"$1/etc/ld.so.cache"; }
}

# what a run of the suite imports, and on this machine what the tests do
warm="json, zlib, py_compile, ast, re, traceback, importlib.util, _colorize, linecache, select, signal, socket, gc, warnings"
[ -n "$emulator" ] || warm+=", unittest, subprocess, tempfile, threading, shutil, dis, inspect, tarfile, random"

check_debug() {
  relink "${py}d"
  "$prefix/usr/bin/${py}d" -c 'import sys; sys.gettotalrefcount()' ||
    die "the private debug interpreter does not run"
  touch "$debug_stamp"
}

# the libraries the interpreter itself is linked with, as its package says
linked() {
  packages_of "$arch"
  awk -v name="$py-minimal" 'BEGIN { RS = ""; FS = "\n" } $1 == "Package: " name {
      for (i = 2; i <= NF; i++) if ($i ~ /^(Pre-)?Depends: /) {
        sub(/^[^:]*: /, "", $i); n = split($i, deps, ", ")
        for (j = 1; j <= n; j++) { sub(/[ |].*/, "", deps[j]); if (deps[j] !~ /python/) print deps[j] } }
      exit }' "$index/Packages-$arch"
}

if [ ! -f "$release_stamp" ]; then
  # what the suite, the build and the tests take: no ssl, sqlite3, curses,
  # readline, or libraries of the standard library's other extension modules;
  # libgcc-s1 for threads that end
  mapfile -t libs < <(linked)
  [ ${#libs[@]} -gt 0 ] || die "no package $py-minimal of $arch in the suite"
  pkgs=("$py" "$py-minimal" "lib$py" "lib$py-minimal" "lib$py-stdlib" "lib$py-dev" "$py-dev"
    libgcc-s1)
  for one in "${libs[@]}"; do [[ " ${pkgs[*]} " == *" $one "* ]] || pkgs+=("$one"); done
  [ -z "$debug" ] || pkgs+=("$py-dbg" "lib$py-dbg")
  say "downloading ${#pkgs[@]} packages ($arch)"
  download_fresh "$arch" "$debs" "${pkgs[@]}" || die "a package could not be downloaded (see above)"
  rm -rf "$prefix.tmp" && mkdir -p "$prefix.tmp"
  unpack "$prefix.tmp"
  rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"
  [ -e "$lib/$loader" ] || die "no loader $loader in the unpacked packages"
  relink "$py"
  # It runs, and it leaves the byte code of what the suite's runs and the
  # tests import, which a run whose environment asks for none then finds:
  # the packages have none, and compiling it costs a run under emulation
  # more than the run itself.
  env -u PYTHONDONTWRITEBYTECODE "$bindir/$py" -c "import $warm, sys
assert sys.version_info[:2] == (${version/./, })" || die "the private interpreter does not run"
  # the package version, which the debug packages added later must match
  dpkg-deb -f "$(ls "$debs/${py}_"*.deb)" Version >"$release_stamp"
  [ -z "$debug" ] || check_debug
  rm -rf "$debs"
  say "private CPython $("$bindir/$py" -c 'import platform; print(platform.python_version(), platform.machine())') ready in $prefix"
elif [ -n "$debug" ] && [ ! -f "$debug_stamp" ]; then
  release=$(cat "$release_stamp")
  say "adding the debug interpreter ($release)"
  if [ -z "$release" ] || ! download_fresh "$arch" "$debs" "$py-dbg=$release" "lib$py-dbg=$release"; then
    # the suite has moved on from the release interpreter's version: start again
    say "no debug packages of version '$release' in the suite; provisioning anew"
    rm -f "$release_stamp"
    exec 9>&-
    exec "$0" "$version" --debug
  fi
  unpack "$prefix"
  check_debug
  rm -rf "$debs"
fi
echo "$bindir"
