#!/usr/bin/env bash
# Packing and extraction side by side with Info-ZIP, on the same page-cached inputs:
#   ToTemp  vs  zip -5 -r -q     on a 1 GiB text-like file and on a tree of 20,000 files
#   Extract vs  unzip -q         of the same archive
# Prints wall time, MB/s of input, peak memory (/usr/bin/time) and the ratio
# ours / reference (below 1 means ours is faster).
#
# Usage: bench/archive_compare.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  where vesko_archive_bench was built (default: build)
#   WORK_DIR   scratch space, about 3 GiB (default: /tmp/vesko-archive-compare)
# REPEAT=n runs every command n times and keeps the fastest (default 1).
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/vesko-archive-compare}
repeat=${REPEAT:-1}
tool=$(realpath "$build")/bench/vesko_archive_bench
[ -x "$tool" ] || { echo "missing $tool: build the target vesko_archive_bench" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

[ -f text1g.txt ] || "$tool" gen-text text1g.txt 1073741824
[ -d tree ] || "$tool" gen-tree tree 20000

# Runs "$@" REPEAT times; sets secs, cpu (user + system seconds) and kb (peak RSS) from
# the fastest run. CPU time shows the work done even when the machine is busy.
measure() {
  local best="" t k u s i
  for ((i = 0; i < repeat; i++)); do
    /usr/bin/time -f "%e %M %U %S" -o time.out "$@" >/dev/null
    read -r t k u s <time.out
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then
      best=$t
      secs=$t
      kb=$k
      cpu=$(awk -v u="$u" -v s="$s" 'BEGIN{print u + s}')
    fi
  done
}

row() {  # label seconds kb bytes cpu
  awk -v l="$1" -v s="$2" -v k="$3" -v b="$4" -v c="$5" \
    'BEGIN { printf "  %-14s %7.2f s wall %8.1f MB/s %7.2f s cpu %7.1f MiB peak\n", l, s, b / s / 1e6, c, k / 1024 }'
}

ratio() {  # label ours reference
  awk -v l="$1" -v o="$2" -v r="$3" 'BEGIN { printf "  %-14s %5.2f (wall time, ours / reference)\n", "ratio " l, o / r }'
}

compare_pack() {  # label input
  local label=$1 input=$2 bytes
  bytes=$(du -sb --apparent-size "$input" | cut -f1)
  cat $(find "$input" -type f) >/dev/null  # page cache

  # zip adds to an existing archive, so each run starts without one.
  measure bash -c 'rm -f ref.zip && exec zip -5 -r -q ref.zip "$0"' "$input"
  local zip_s=$secs zip_kb=$kb zip_cpu=$cpu

  rm -f vesko-upload-*.zip
  measure env TMPDIR="$work" "$tool" pack "$input"
  local our_s=$secs our_kb=$kb our_cpu=$cpu
  local ours
  ours=$(ls vesko-upload-*.zip | head -1)

  echo "$label ($(awk -v b="$bytes" 'BEGIN{printf "%.0f MB", b/1e6}'))"
  row "zip -5 -r -q" "$zip_s" "$zip_kb" "$bytes" "$zip_cpu"
  row "ToTemp" "$our_s" "$our_kb" "$bytes" "$our_cpu"
  ratio "pack" "$our_s" "$zip_s"
  echo "  archive size: ours $(stat -c %s "$ours"), zip $(stat -c %s ref.zip)"

  cat "$ours" >/dev/null
  rm -rf x-unzip x-ours
  measure unzip -q -o "$ours" -d x-unzip
  local unzip_s=$secs unzip_kb=$kb unzip_cpu=$cpu
  rm -rf x-unzip
  measure "$tool" extract "$ours" x-ours
  local ext_s=$secs ext_kb=$kb ext_cpu=$cpu
  row "unzip -q" "$unzip_s" "$unzip_kb" "$bytes" "$unzip_cpu"
  row "Extract" "$ext_s" "$ext_kb" "$bytes" "$ext_cpu"
  ratio "extract" "$ext_s" "$unzip_s"
  rm -rf x-unzip x-ours vesko-upload-*.zip ref.zip
}

echo "cores: $(nproc), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
compare_pack "1 GiB text-like file" text1g.txt
compare_pack "tree of 20000 files" tree
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
