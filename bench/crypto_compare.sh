#!/usr/bin/env bash
# Hashing and encryption side by side with their references, on the same page-cached 1 GiB
# input:
#   HashFile          vs  b3sum --no-mmap --num-threads 1
#   Encrypt  (file)   vs  a bare libsodium crypto_secretbox loop over the same 64 KiB chunks
#   Decrypt  (file)   vs  the bare crypto_secretbox_open loop
# Checks that each pair produces the same bytes, and prints wall time, GB/s, peak memory
# (/usr/bin/time) and the ratio ours / reference (below 1 means ours is faster).
#
# Usage: bench/crypto_compare.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  where vesko_blake3_bench and vesko_encryption_bench were built (default: build)
#   WORK_DIR   scratch space, about 4 GiB (default: /tmp/vesko-crypto-compare)
# REPEAT=n runs every command n times, alternating ours and the reference, and keeps each
# one's fastest run (default 3).
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/vesko-crypto-compare}
repeat=${REPEAT:-3}
hash_tool=$(realpath "$build")/bench/vesko_blake3_bench
enc_tool=$(realpath "$build")/bench/vesko_encryption_bench
for t in "$hash_tool" "$enc_tool"; do
  [ -x "$t" ] || { echo "missing $t: build vesko_blake3_bench and vesko_encryption_bench" >&2; exit 1; }
done
command -v b3sum >/dev/null || { echo "missing b3sum (apt-get install b3sum)" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

size=1073741824
[ "$(stat -c %s input.bin 2>/dev/null || echo 0)" = "$size" ] || head -c "$size" /dev/urandom >input.bin
cat input.bin >/dev/null

# Runs "$@" once; keeps the fastest wall time with its CPU time (user + system) and peak
# RSS. On a machine shared with other work the CPU time is the steadier figure.
run() {  # name cmd...
  local name=$1 t u s kb
  shift
  /usr/bin/time -f "%e %U %S %M" -o time.out "$@" >"$name.stdout"
  read -r t u s kb <time.out
  local best_var="best_$name" cpu_var="cpu_$name" kb_var="kb_$name"
  if [ -z "${!best_var:-}" ] || awk "BEGIN{exit !($t < ${!best_var})}"; then
    printf -v "$best_var" '%s' "$t"
    printf -v "$cpu_var" '%s' "$(awk "BEGIN{print $u + $s}")"
    printf -v "$kb_var" '%s' "$kb"
  fi
}

row() {  # label name
  local best_var="best_$2" cpu_var="cpu_$2" kb_var="kb_$2"
  awk -v l="$1" -v s="${!best_var}" -v c="${!cpu_var}" -v k="${!kb_var}" -v b="$size" \
    'BEGIN { printf "  %-40s %6.3f s %6.2f GB/s  cpu %6.3f s %7.1f MiB peak\n", l, s, b / s / 1e9, c, k / 1024 }'
}

ratio() {  # label ours ref target
  local a="best_$2" b="best_$3" ca="cpu_$2" cb="cpu_$3"
  awk -v l="$1" -v x="${!a}" -v y="${!b}" -v cx="${!ca}" -v cy="${!cb}" -v t="$4" \
    'BEGIN { r = x / y; printf "  ratio %-34s %6.2f wall, %5.2f cpu (target <= %s) %s\n", l, r, cx / cy, t, (r <= t ? "ok" : "MISSED") }'
}

for ((i = 0; i < repeat; i++)); do
  run ours_hash "$hash_tool" hash-file input.bin
  run ref_hash b3sum --no-mmap --num-threads 1 --no-names input.bin
  run ours_enc "$enc_tool" encrypt input.bin ours.enc
  run ref_enc "$enc_tool" sodium-seal input.bin ref.enc
  run ours_dec "$enc_tool" decrypt ours.enc ours.dec
  run ref_dec "$enc_tool" sodium-open ref.enc ref.dec
done

cmp -s ours_hash.stdout ref_hash.stdout || { echo "HashFile and b3sum disagree" >&2; exit 1; }
cmp -s ours.enc ref.enc || { echo "Encrypt and the libsodium loop disagree" >&2; exit 1; }
cmp -s ours.dec input.bin || { echo "Decrypt did not restore the input" >&2; exit 1; }
cmp -s ref.dec input.bin || { echo "the libsodium open loop did not restore the input" >&2; exit 1; }

echo "1 GiB, page-cached, best of $repeat (same bytes out on both sides):"
row "HashFile" ours_hash
row "b3sum --no-mmap --num-threads 1" ref_hash
row "Encrypt file->file" ours_enc
row "libsodium secretbox loop file->file" ref_enc
row "Decrypt file->file" ours_dec
row "libsodium secretbox_open loop file->file" ref_dec
ratio "HashFile / b3sum" ours_hash ref_hash 1.25
ratio "Encrypt / libsodium loop" ours_enc ref_enc 1.1
ratio "Decrypt / libsodium open loop" ours_dec ref_dec 1.1
rm -f ours.enc ref.enc ours.dec ref.dec ./*.stdout time.out
