# shellcheck shell=bash
# shellcheck disable=SC2034 # the variables are set for the tools that source this
# The machines the module is built for, by Debian's names; sourced by the tools.
# Each row: Debian architecture, the cross compiler's triplet, the multiarch
# triplet (the directory of the libraries and the module file's suffix), the
# dynamic loader, the qemu-user emulator that runs it here ("-" for this
# machine's own) and the CPU it emulates ("-" for qemu's default). i386 is
# the one whose two triplets differ. riscv64 is emulated without the vector
# extension, as Debian's baseline has it: the C library's vector string
# functions make every run half as slow again under emulation.
machine_table="
amd64   x86_64-linux-gnu      x86_64-linux-gnu      ld-linux-x86-64.so.2        -            -
arm64   aarch64-linux-gnu     aarch64-linux-gnu     ld-linux-aarch64.so.1       qemu-aarch64 -
armhf   arm-linux-gnueabihf   arm-linux-gnueabihf   ld-linux-armhf.so.3         qemu-arm     -
i386    i686-linux-gnu        i386-linux-gnu        ld-linux.so.2               qemu-i386    -
ppc64el powerpc64le-linux-gnu powerpc64le-linux-gnu ld64.so.2                   qemu-ppc64le -
riscv64 riscv64-linux-gnu     riscv64-linux-gnu     ld-linux-riscv64-lp64d.so.1 qemu-riscv64 rv64,v=false
s390x   s390x-linux-gnu       s390x-linux-gnu       ld64.so.1                   qemu-s390x   -
"
# table_column N [emulated]: column N of every row, or only of the machines
# that run here under emulation, in the table's order
table_column() {
  awk -v n="$1" -v only="${2:-}" 'NF && (only == "" || $5 != "-") {print $n}' <<<"$machine_table" |
    paste -sd ' '
}
machines=$(table_column 1)
emulated_machines=$(table_column 1 emulated)

# machine ARCH: sets compiler_triplet, multiarch, loader, emulator ("" for
# this machine's own) and cpu ("" for the default) for ARCH; fails for a
# machine not in the table.
machine() {
  local row
  row=$(awk -v arch="$1" '$1 == arch' <<<"$machine_table")
  [ -n "$row" ] || return 1
  read -r _ compiler_triplet multiarch loader emulator cpu <<<"$row"
  [ "$emulator" != - ] || emulator=""
  [ "$cpu" != - ] || cpu=""
}

# install_cross_compilers ARCH...: Debian's cross compilers of the machines
# that lack theirs, installed with apt-get in one go.
install_cross_compilers() {
  # (machine sets these locals, not the caller's)
  local arch packages=() compiler_triplet multiarch loader emulator cpu
  for arch in "$@"; do
    machine "$arch" || return 1
    [ -z "$emulator" ] || command -v "$compiler_triplet-g++" >/dev/null ||
      packages+=("g++-$compiler_triplet")
  done
  [ ${#packages[@]} -gt 0 ] || return 0
  echo "installing the cross compilers ${packages[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "${packages[@]}" >&2 ||
    { apt-get update -qq >&2 && apt-get install -y -qq "${packages[@]}" >&2; } ||
    { echo "${packages[*]} could not be installed" >&2; return 1; }
}
