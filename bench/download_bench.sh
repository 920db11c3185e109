#!/usr/bin/env bash
# The download of one 1 GiB share through the test service on 127.0.0.1, side by side:
#   vesko     `vesko` answering the code and "y": multipart download, BLAKE3 check,
#             extraction into a fresh directory
#   naive     curl of the same archive bytes to a file, then b3sum, then unzip
# Prints wall times, vesko's peak RSS and the ratio vesko / naive (target: at most 1.0).
#
# Usage: bench/download_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  where vesko, vesko-test-service and vesko_archive_bench were built
#              (default: build)
#   WORK_DIR   scratch space, about 4 GiB (default: /tmp/vesko-download-bench)
# REPEAT=n runs each side n times, alternating, and keeps the fastest (default 2); STAT=median
# gives the medians and the median of the pairs' ratios instead. TASKSET=0,1 runs both sides
# on those cores (the test service on the others).
# SIZE=bytes changes the share's input size (default 1073741824, as 8 files).
# KIND=text (default), random (8 files of random bytes: deflate stores them), tree
#   (FILES=n small files, default 20000, in 700 folders; SIZE is ignored) or small (FILES=n
#   files of 40 - 135 B, default 200000, in 700 folders; the time per file is printed too).
# Each run's line shows what reached the disk while it ran and the dirty page cache it
# started with: both sides write about twice the share (the archive, then the files), and
# in back-to-back runs the kernel's writeback of earlier runs throttles the later ones. So
# by default every run starts from the same state: the outputs of both sides removed, then
# a `sync` (neither timed), and it pays for its own writes only. SETTLE=0 runs them back to
# back instead, each side's last output left in place.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/service.sh"
source "$(dirname "$0")/lib/runs.sh"

build=$(realpath "${1:-build}")
work=${2:-/tmp/vesko-download-bench}
repeat=${REPEAT:-2}
size=${SIZE:-1073741824}
kind=${KIND:-text}
case $kind in
  small) files=${FILES:-200000} ;;
  *) files=${FILES:-20000} ;;
esac
case $kind in
  text | random) key="$kind $size" ;;
  tree | small) key="$kind $files" ;;
  *) echo "KIND must be text, random, tree or small" >&2; exit 1 ;;
esac
vesko=$build/src/main/vesko
service_bin=$build/test/service/vesko-test-service
tool=$build/bench/vesko_archive_bench
for f in "$vesko" "$service_bin" "$tool"; do
  [ -x "$f" ] || { echo "missing $f: build vesko, vesko-test-service and vesko_archive_bench" >&2; exit 1; }
done
for t in curl b3sum unzip /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
mkdir -p tmp home/.vesko

# The share, packed by the program's own writer (deflate 5).
# Packed again by another writer: the share is what this build's vesko would upload.
key="$key $(b3sum --no-names "$tool" | cut -c1-16)"
if [ ! -f share.zip ] || [ "$(cat share.size 2>/dev/null)" != "$key" ]; then
  rm -rf bench-data share.zip
  mkdir bench-data
  case $kind in
    text) for i in 1 2 3 4 5 6 7 8; do "$tool" gen-text "bench-data/part$i.txt" $((size / 8)) >/dev/null; done ;;
    random) for i in 1 2 3 4 5 6 7 8; do head -c $((size / 8)) /dev/urandom >"bench-data/part$i.bin"; done ;;
    tree) "$tool" gen-tree bench-data "$files" >/dev/null ;;
    small) "$tool" gen-small bench-data "$files" >/dev/null ;;
  esac
  zip_path=$(TMPDIR="$work/tmp" "$tool" pack bench-data | tail -1)
  [ -f "$zip_path" ] || zip_path=$(ls "$work"/tmp/vesko-upload-*.zip | head -1)
  mv "$zip_path" share.zip
  echo "$key" >share.size
  rm -rf bench-data
fi
checksum=$(b3sum --no-names share.zip)

at_exit 'rm -rf "$work/x-vesko" "$work/x-naive" "$work/naive.zip" "$work/naive.sums"'
start_test_service "$service_bin" "$work" --store "$work/store"
url=$TEST_SERVICE_URL
[ -z "$(service_cores)" ] || taskset -a -p -c "$(service_cores)" "$TEST_SERVICE_PID" >/dev/null
curl -sf -XPOST "$url/_test/shares" \
  -d "{\"code\":\"bench\",\"path\":\"$work/share.zip\",\"checksum\":\"$checksum\"}" >/dev/null
printf '{\n    "server_url": "%s",\n    "default_expiration": "15m",\n    "default_download_count": 1\n}\n' \
  "$url" >home/.vesko/config.json

switches() { curl -sf -XPOST "$url/_test/switches" -d "$1" >/dev/null; }

run_vesko() {
  rm -rf x-vesko && mkdir x-vesko
  switches '{"download":{}}'
  (cd x-vesko && printf 'bench\ny\n' |
    pinned env HOME="$work/home" TMPDIR="$work/tmp" /usr/bin/time -f "%e %M" -o ../time.out "$vesko" \
      >/dev/null 2>../vesko.err)
  if grep -q Error vesko.err; then tail -c 300 vesko.err >&2; exit 1; fi
}

run_naive() {
  rm -rf x-naive naive.zip && mkdir x-naive
  switches '{"download":{"raw":true}}'
  pinned /usr/bin/time -f "%e %M" -o time.out bash -c \
    "curl -sf -o naive.zip '$url/api/v1/download?code=bench' && b3sum --no-names naive.zip >/dev/null && unzip -q -o naive.zip -d x-naive"
}

# Sectors written to the disk under the work directory, and the dirty page cache in MiB.
disk=$(basename "$(df --output=source "$work" | tail -1)")
sectors() { awk -v d="$disk" '$3 == d { print $10 }' /proc/diskstats; }
dirty() { awk '/^(Dirty|Writeback):/ { kb += $2 } END { printf "%d", kb / 1024 }' /proc/meminfo; }
settle=${SETTLE:-1}
timed() {  # side run-function
  local before dirty0 after t
  if [ "$settle" != 0 ]; then
    rm -rf x-vesko x-naive naive.zip
    sync
  fi
  before=$(sectors) dirty0=$(dirty)
  "$2"
  after=$(sectors)
  read -r t _ <time.out
  if [ -n "$before" ] && [ -n "$after" ]; then
    awk -v s="$1" -v t="$t" -v w=$(((after - before) / 2048)) -v d="$dirty0" \
      'BEGIN { printf "  %-6s %6.2f s  disk writes %6d MiB (%4.0f MiB/s), dirty at start %5d MiB\n", s, t, w, w / t, d }' >&2
  fi
}

# Each extracted tree as relative path and BLAKE3 per file: both sides must produce the same.
tree_sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r b3sum); }

for ((i = 0; i < repeat; i++)); do
  timed naive run_naive
  read -r tn _ <time.out
  tree_sums x-naive >naive.sums
  timed vesko run_vesko
  read -r tv kb <time.out
  pair_add "$tn" "$tv" "$kb"
  tree_sums x-vesko | cmp -s - naive.sums || { echo "extracted trees differ" >&2; exit 1; }
done
read -r best_n best_v best_v_kb ratio < <(pair_stats)

bytes=$(stat -c %s share.zip)
echo "cores: $(nproc)${TASKSET:+, pinned to $TASKSET}, load: $(cut -d' ' -f1-3 /proc/loadavg), ${STAT:-best} of $repeat, $([ "$settle" = 0 ] && echo "runs back to back" || echo "each run from a clean state")"
case $kind in
  tree | small) echo "share: $files small files, archive $((bytes / 1048576)) MiB" ;;
  *) echo "share: $((size / 1048576)) MiB of $kind in 8 files, archive $((bytes / 1048576)) MiB" ;;
esac
awk -v s="$best_n" 'BEGIN { printf "  naive (curl + b3sum + unzip)  %7.2f s\n", s }'
awk -v s="$best_v" -v k="$best_v_kb" \
  'BEGIN { printf "  vesko                         %7.2f s  %7.1f MiB peak RSS\n", s, k / 1024 }'
if [ "$kind" = small ]; then
  awk -v s="$best_v" -v n="$files" 'BEGIN { printf "  vesko per file                %7.2f us\n", s * 1e6 / n }'
fi
awk -v r="$ratio" 'BEGIN { printf "  ratio vesko / naive           %7.2f (target <= 1.0)\n", r }'
