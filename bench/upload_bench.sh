#!/usr/bin/env bash
# Uploads through the test service on 127.0.0.1, side by side:
#   vesko     `vesko PATH` answered "y": packing (deflate 5 on every core), BLAKE3, tus
#             creation and 16 MiB appends, share code
#   naive     zip -5 -r, then b3sum of the archive, then curl: the tus creation and one
#             PATCH of 16 MiB after the other
# on a 1 GiB text-like file and on a tree of 20,000 files (about 210 MB). Prints wall
# times, vesko's peak RSS and the ratio vesko / naive (target: at most 0.6).
# KIND=small instead uploads trees of many files of 40 - 135 B (FILES, default
# "50000 200000"; 700 folders each) with vesko alone, and prints for each its wall time,
# the time per file and the peak RSS: there the per-file costs are all there is, and both
# should stay flat as the count grows (target: peak RSS at most 64 MiB at 200,000 files).
#
# Usage: bench/upload_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  where vesko, vesko-test-service and vesko_archive_bench were built
#              (default: build)
#   WORK_DIR   scratch space, about 3 GiB (default: /tmp/vesko-upload-bench)
# REPEAT=n runs each side n times, alternating, and keeps the fastest (default 2); STAT=median
# gives the medians and the median of the pairs' ratios instead. TASKSET=0,1 runs both sides
# on those cores (the test service on the others). SIZE=bytes changes the size of the single
# files (default 1073741824). CASES picks inputs from "text random tree" (default "text tree").
# KIND=small instead times vesko alone on trees of FILES small files (default "50000
# 200000"), per file too. The inputs are made once, by the first build's
# vesko_archive_bench, and kept in WORK_DIR, so another build (an older one, say) is
# measured on the same files.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/service.sh"
source "$(dirname "$0")/lib/runs.sh"

build=$(realpath "${1:-build}")
work=${2:-/tmp/vesko-upload-bench}
repeat=${REPEAT:-2}
size=${SIZE:-1073741824}
cases=${CASES:-text tree}
kind=${KIND:-all}
files=${FILES:-50000 200000}
case $kind in
  all | small) ;;
  *) echo "KIND must be all or small" >&2; exit 1 ;;
esac
vesko=$build/src/main/vesko
service_bin=$build/test/service/vesko-test-service
tool=$build/bench/vesko_archive_bench
for f in "$vesko" "$service_bin" "$tool"; do
  [ -x "$f" ] || { echo "missing $f: build vesko, vesko-test-service and vesko_archive_bench" >&2; exit 1; }
done
for t in curl b3sum zip dd /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
mkdir -p tmp home/.vesko bin data

if [ "$kind" = small ]; then
  for n in $files; do
    [ -f "data/small-$n.done" ] ||
      { rm -rf "data/small-$n" && "$tool" gen-small "data/small-$n" "$n" && touch "data/small-$n.done"; }
  done
  cases=
fi
if [[ " $cases " == *" text "* ]]; then
  [ "$(cat data/text.size 2>/dev/null)" = "$size" ] ||
    { "$tool" gen-text data/text.txt "$size" >/dev/null && echo "$size" >data/text.size; }
fi
if [[ " $cases " == *" random "* ]]; then
  [ "$(cat data/random.size 2>/dev/null)" = "$size" ] ||
    { head -c "$size" /dev/urandom >data/random.bin && echo "$size" >data/random.size; }
fi
if [[ " $cases " == *" tree "* ]]; then
  [ -d data/tree ] || "$tool" gen-tree data/tree 20000 >/dev/null
fi

# The selection copy needs a tool; this one keeps the code.
printf '#!/bin/sh\ncat > "%s/code.txt"\n' "$work" >bin/xsel
chmod +x bin/xsel

at_exit 'rm -rf "$work/store" "$work/naive.zip" "$work"/tmp/vesko-*'
start_test_service "$service_bin" "$work" --store "$work/store"
url=$TEST_SERVICE_URL
[ -z "$(service_cores)" ] || taskset -a -p -c "$(service_cores)" "$TEST_SERVICE_PID" >/dev/null
printf '{\n    "server_url": "%s",\n    "default_expiration": "15m",\n    "default_download_count": 1\n}\n' \
  "$url" >home/.vesko/config.json
printf '{\n    "user_id": "bench",\n    "token": ""\n}\n' >home/.vesko/credentials.json
chmod 600 home/.vesko/credentials.json
# The bench's uploads exceed the service's default limits.
curl -sf -XPOST "$url/_test/switches" \
  -d '{"limits":{"max_file_size_mb":0,"max_expiration":""}}' >/dev/null

# Stored uploads are not needed afterwards; keep the disk free.
drop_store() { rm -f "$work"/store/uploads/*.bin; }

# Every run starts from the same state: the naive archive removed and the page cache
# written back (neither timed), so no run pays for the writes of the one before.
settle() { rm -f "$work/naive.zip"; sync; }

run_vesko() {  # input (relative to data/)
  settle
  (cd data && echo y |
    pinned env HOME="$work/home" TMPDIR="$work/tmp" PATH="$work/bin:/usr/bin:/bin" \
      /usr/bin/time -f "%e %M" -o ../time.out "$vesko" "$1" >../vesko.out 2>../vesko.err)
  if grep -q Error vesko.err || ! grep -q "Code copied" vesko.out; then
    tail -c 300 vesko.err >&2
    exit 1
  fi
  drop_store
}

# What a user would script: pack, hash, then speak tus with curl.
naive_script='
set -e
cd "$WORK/data"
rm -f "$WORK/naive.zip"
zip -5 -r -q "$WORK/naive.zip" "$1"
sum=$(b3sum --no-names "$WORK/naive.zip")
len=$(stat -c %s "$WORK/naive.zip")
b64() { printf %s "$1" | base64 -w0; }
meta="filename $(b64 naive.zip),checksum $(b64 "$sum"),encrypted $(b64 false),expiration $(b64 15m),maxDownloadCount $(b64 1)"
loc=$(curl -sf -o /dev/null -w "%{redirect_url}%header{location}" -X POST "$URL/api/v1/upload/" \
  -H "Tus-Resumable: 1.0.0" -H "X-Vesko-User-ID: bench" -H "Upload-Length: $len" \
  -H "Upload-Metadata: $meta")
chunk=16777216
off=0 i=0
while [ "$off" -lt "$len" ]; do
  n=$((len - off < chunk ? len - off : chunk))
  dd if="$WORK/naive.zip" bs=$chunk skip=$i count=1 status=none |
    curl -sf -o /dev/null -X PATCH -T - "$loc" -H "Tus-Resumable: 1.0.0" \
      -H "X-Vesko-User-ID: bench" -H "Content-Type: application/offset+octet-stream" \
      -H "Upload-Offset: $off" -H "Content-Length: $n"
  off=$((off + n)) i=$((i + 1))
done
curl -sf -H "X-Vesko-User-ID: bench" "$URL/api/v1/upload-result?id=${loc##*/}" >/dev/null
'

run_naive() {  # input
  settle
  pinned env WORK="$work" URL="$url" /usr/bin/time -f "%e %M" -o time.out bash -c "$naive_script" naive "$1"
  drop_store
}

compare() {  # label input
  local label=$1 input=$2 tn tv kb
  find "data/$input" -type f -exec cat {} + >/dev/null  # page cache
  for ((i = 0; i < repeat; i++)); do
    run_naive "$input"
    read -r tn _ <time.out
    run_vesko "$input"
    read -r tv kb <time.out
    pair_add "$tn" "$tv" "$kb"
  done
  read -r tn tv kb ratio < <(pair_stats)
  pair_reset
  echo "$label"
  awk -v s="$tn" 'BEGIN { printf "  naive (zip -5 + b3sum + curl)  %7.2f s\n", s }'
  awk -v s="$tv" -v k="$kb" \
    'BEGIN { printf "  vesko                          %7.2f s  %7.1f MiB peak RSS\n", s, k / 1024 }'
  awk -v r="$ratio" 'BEGIN { printf "  ratio vesko / naive            %7.2f (target <= 0.6)\n", r }'
}

# vesko alone on a tree of n small files: the fastest of the runs, per file too.
per_file() {  # n
  local n=$1 t kb best= best_kb=
  find "data/small-$n" -type f -exec cat {} + >/dev/null  # page cache
  for ((i = 0; i < repeat; i++)); do
    run_vesko "small-$n"
    read -r t kb <time.out
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t best_kb=$kb; fi
  done
  awk -v n="$n" -v s="$best" -v k="$best_kb" -v l="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN { printf "  %7d files  %6.2f s  %5.2f us/file  %6.1f MiB peak RSS  (load %s)\n", n, s, s * 1e6 / n, k / 1024, l }'
}

echo "cores: $(nproc)${TASKSET:+, pinned to $TASKSET}, load: $(cut -d' ' -f1-3 /proc/loadavg), ${STAT:-best} of $repeat"
if [ "$kind" = small ]; then
  echo "trees of small files (40 - 135 B), vesko alone"
  for n in $files; do per_file "$n"; done
  exit 0
fi
for c in $cases; do
  case $c in
    text) compare "1 file, $((size / 1048576)) MiB of text" text.txt ;;
    random) compare "1 file, $((size / 1048576)) MiB of random bytes" random.bin ;;
    tree) compare "tree of 20,000 files, $(($(du -sb --apparent-size data/tree | cut -f1) / 1000000)) MB" tree ;;
    *) echo "unknown case $c (text, random, tree)" >&2; exit 2 ;;
  esac
done
