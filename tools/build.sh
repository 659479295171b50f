#!/usr/bin/env bash
# Builds the module against CPython 3.12, 3.13, 3.14 or 3.15, provisioning the
# interpreter first when the machine has none, and prints the build directory:
#   tools/build.sh [VERSION] [--all] [--arch ARCH]
# VERSION is 3.14 (the default), 3.12, 3.13 or 3.15; the build goes to build/VERSION.
# Without --all only the module a host installs is built, and only the
# release interpreter is provisioned; --all adds the debug interpreter and
# builds the test variants too (other-minor, faults, sanitized and, where the
# debug interpreter is there, debug and debug-faults), and finds the
# version's first release (VERSION.0) among pyenv's versions for a few tests.
# --arch ARCH (arm64, armhf, i386, ppc64el, riscv64 or s390x; the table is
# tools/machines.sh) cross-builds for that machine into build/VERSION-ARCH,
# installing Debian's cross compiler with apt when it is missing, and
# provisions the machine's interpreter, which runs under emulation; --all
# there adds other-minor.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/machines.sh
. "$here/tools/machines.sh"
version=3.14
all=""
arch=amd64
usage="usage: tools/build.sh [3.12|3.13|3.14|3.15] [--all] [--arch ${machines// /|}]"
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --all) all=1 ;;
    --arch) i=$((i + 1)); arch=${args[i]:-} ;;
    --arch=*) arch=${args[i]#--arch=} ;;
    3.*) version=${args[i]} ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
machine "$arch" || { echo "$usage" >&2; exit 2; }

cmake_args=()
if [ -z "$emulator" ]; then
  bindir=$("$here/tools/provision-python.sh" "$version" ${all:+--debug})
  python=$bindir/python$version
  debug=""
  [ -x "$bindir/python${version}d" ] && debug=$bindir/python${version}d
  cmake_args+=(-DVENDRIK_DEBUG_PYTHON="$debug")
  # pytest for the test of a host's own pytest run (none when it cannot be had)
  if [ -n "$all" ]; then
    cmake_args+=(-DVENDRIK_PYTEST_PATH="$("$here/tools/provision-python.sh" --pytest || true)")
    # the version's first release (pyenv's), where there is one, for a few
    # tests of a user who has not updated
    first=$("$here/tools/provision-python.sh" "$version.0" 2>/dev/null || true)
    cmake_args+=(-DVENDRIK_FIRST_RELEASE_PYTHON="${first:+$first/python$version}")
  fi
  build=${VENDRIK_BUILD:-$here/build/$version}
else
  install_cross_compilers "$arch" || exit 1
  python=$("$here/tools/provision-python.sh" "$version" --arch "$arch")/python$version
  # the tests themselves run on this machine's interpreter of the same version
  runner=$("$here/tools/provision-python.sh" "$version")/python$version
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$here/tools/cross.cmake"
    -DVENDRIK_CROSS_TRIPLET="$compiler_triplet" -DVENDRIK_ARCH="$arch"
    -DVENDRIK_TEST_PYTHON="$runner")
  build=${VENDRIK_BUILD:-$here/build/$version-$arch}
fi
mkdir -p "$build"
cmake -S "$here" -B "$build" -DPython_EXECUTABLE="$python" "${cmake_args[@]}" \
  ${VENDRIK_CMAKE_ARGS:-} >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
if [ -n "$all" ]; then
  cmake --build "$build" -j "$(nproc)" >&2
else
  cmake --build "$build" -j "$(nproc)" --target vendrik >&2
fi
echo "$build"
