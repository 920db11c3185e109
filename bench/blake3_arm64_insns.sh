#!/bin/bash
# Instructions per byte of BLAKE3 on AArch64, NEON kernel against the portable code, counted
# under qemu-user: its wall times say nothing about a real CPU, its instruction counts are
# exact and do not depend on the load of the machine. With --check, also that both agree
# with b3sum, run natively, on files of the sizes the tests use.
#
#   bash bench/blake3_arm64_insns.sh [--check] [BYTES]     (BYTES: 1048576 unless given)
#
# Needs g++-aarch64-linux-gnu and qemu-user (or qemu-user-static); b3sum for --check.
# Builds bench/blake3_insns.cpp with the BLAKE3 sources at -O2, as the release does, into a
# temporary folder. Each run executes one instruction per translation block
# (-singlestep) and logs every block it runs (-d exec,nochain), so the log's "Trace" lines
# are the executed instructions. A run that fills the buffer and hashes nothing is the
# baseline taken off both figures.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
bytes=${1:-1048576}

cxx=aarch64-linux-gnu-g++
sysroot=/usr/aarch64-linux-gnu
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
if ! command -v "$cxx" >/dev/null || [[ -z $qemu ]]; then
  echo "needs $cxx and qemu-aarch64: apt-get install g++-aarch64-linux-gnu qemu-user" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cxx" -std=c++23 -O2 -Wall -Wextra -Wconversion -Wsign-conversion -Werror -I"$here/src" \
  "$here/bench/blake3_insns.cpp" "$here/src/checksum/blake3.cpp" \
  "$here/src/checksum/blake3_neon.cpp" -o "$work/blake3_insns"
run() { "$qemu" -L "$sysroot" "$@"; }

count() {
  # stdout (the hash) is dropped, the log on stderr is counted.
  run -singlestep -d exec,nochain "$work/blake3_insns" hash "$1" "$bytes" 2>&1 >/dev/null |
    grep -c '^Trace'
}

if [[ $(run "$work/blake3_insns" hash neon "$bytes") != $(run "$work/blake3_insns" hash portable "$bytes") ]]; then
  echo "NEON and portable hashes differ on $bytes bytes" >&2
  exit 1
fi
base=$(count none)
portable=$(count portable)
neon=$(count neon)
awk -v n="$bytes" -v b="$base" -v p="$portable" -v v="$neon" 'BEGIN {
  printf "hashing %d bytes on AArch64 (qemu, executed instructions, baseline %d taken off)\n", n, b
  printf "  portable  %10d instructions  %6.2f per byte\n", p - b, (p - b) / n
  printf "  neon      %10d instructions  %6.2f per byte  (%.2fx fewer)\n", v - b, (v - b) / n, (p - b) / (v - b)
}'

if ((check)); then
  command -v b3sum >/dev/null || { echo "--check needs b3sum" >&2; exit 1; }
  sizes=(0 1 63 64 65 1023 1024 1025 2047 2048 2049 3072 3073 4095 4096 4097 16383 16384 16385
    65535 65536 65537 1048577 3158033 8400001 67108864)
  files=()
  for s in "${sizes[@]}"; do
    head -c "$s" /dev/urandom >"$work/in-$s"
    files+=("$work/in-$s")
  done
  want=$(b3sum --no-names "${files[@]}")
  bad=0
  for backend in portable neon; do
    if [[ $(run "$work/blake3_insns" sum "$backend" "${files[@]}") == "$want" ]]; then
      echo "$backend agrees with b3sum on ${#sizes[@]} sizes: ${sizes[*]}"
    else
      echo "$backend DIFFERS from b3sum" >&2
      bad=1
    fi
  done
  exit "$bad"
fi
