#!/usr/bin/env bash
# A round trip of 20,000 small files, side by side:
#   vesko     `vesko tree` answered "y" (pack, checksum, tus upload, share code), then
#             `vesko` with that code into a fresh folder (download, check, extraction),
#             against the test service on 127.0.0.1
#   wormhole  `wormhole send tree` and `wormhole receive` at once, through a mailbox
#             server and a transit relay of its own on 127.0.0.1 (Debian's magic-wormhole,
#             python3-magic-wormhole-mailbox-server, magic-wormhole-transit-relay)
# Prints the medians of REPEAT paired runs (default 3), vesko's peak RSS and the median of
# the pairs' ratios vesko / wormhole. TASKSET=0,1 runs both sides on those cores.
#
# Usage: bench/wormhole.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  where vesko, vesko-test-service and vesko_archive_bench were built (default: build)
#   WORK_DIR   scratch space, about 1 GiB (default: /tmp/vesko-wormhole)
# FILES=n changes the number of files (default 20000).
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/service.sh"
source "$(dirname "$0")/lib/runs.sh"

build=$(realpath "${1:-build}")
work=${2:-/tmp/vesko-wormhole}
repeat=${REPEAT:-3}
files=${FILES:-20000}
export STAT=median
vesko=$build/src/main/vesko
service_bin=$build/test/service/vesko-test-service
tool=$build/bench/vesko_archive_bench
for f in "$vesko" "$service_bin" "$tool"; do
  [ -x "$f" ] || { echo "missing $f: build vesko, vesko-test-service and vesko_archive_bench" >&2; exit 1; }
done
for t in wormhole twist3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t: install magic-wormhole, python3-magic-wormhole-mailbox-server and magic-wormhole-transit-relay" >&2; exit 1; }
done

mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
mkdir -p tmp home/.vesko bin data
[ "$(cat data/tree.files 2>/dev/null)" = "$files" ] ||
  { rm -rf data/tree && "$tool" gen-tree data/tree "$files" >/dev/null && echo "$files" >data/tree.files; }
printf '#!/bin/sh\ncat > "%s/code.txt"\n' "$work" >bin/xsel
chmod +x bin/xsel

at_exit 'rm -rf "$work/store" "$work/out" "$work"/tmp/vesko-* "$work"/relay.sqlite'
start_test_service "$service_bin" "$work" --store "$work/store"
url=$TEST_SERVICE_URL
printf '{\n    "server_url": "%s",\n    "default_expiration": "15m",\n    "default_download_count": 1\n}\n' \
  "$url" >home/.vesko/config.json
printf '{\n    "user_id": "bench",\n    "token": ""\n}\n' >home/.vesko/credentials.json
chmod 600 home/.vesko/credentials.json
curl -sf -XPOST "$url/_test/switches" -d '{"limits":{"max_file_size_mb":0,"max_expiration":""}}' >/dev/null

# The wormhole side's own servers, on ports picked by the kernel's free list.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mailbox=$(free_port) relay=$(free_port)
twist3 wormhole-mailbox --port="tcp:$mailbox:interface=127.0.0.1" --channel-db="$work/relay.sqlite" \
  >mailbox.log 2>&1 &
at_exit "kill $! 2>/dev/null"
twist3 transitrelay --port="tcp:$relay:interface=127.0.0.1" >relay.log 2>&1 &
at_exit "kill $! 2>/dev/null"
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $mailbox)); socket.create_connection(('127.0.0.1', $relay))" 2>/dev/null && break
  sleep 0.1
done
wh=(wormhole --relay-url "ws://127.0.0.1:$mailbox/v1" --transit-helper "tcp:127.0.0.1:$relay")

env_vesko=(env HOME="$work/home" TMPDIR="$work/tmp" PATH="$work/bin:/usr/bin:/bin")
vesko_round() {
  rm -rf out && mkdir out && sync
  pinned /usr/bin/time -f "%e %M" -o up.time bash -c '
    cd "$1/data" && echo y | "${@:3}" "$2" tree >../up.out 2>../up.err' _ "$work" "$vesko" "${env_vesko[@]}"
  grep -q "Code copied" up.out || { tail -c 300 up.err >&2; exit 1; }
  local code
  code=$(cat code.txt)
  (cd out && printf '%s\ny\n' "$code" | pinned /usr/bin/time -f "%e %M" -o ../down.time "${env_vesko[@]}" "$vesko" \
    >../down.out 2>../down.err) || { tail -c 300 down.err >&2; exit 1; }
  rm -rf store/uploads/*.bin
  awk 'NR == FNR { t = $1; k = $2; next } { printf "%.2f %d\n", t + $1, (k > $2 ? k : $2) }' up.time down.time
}

wormhole_round() {
  rm -rf out && mkdir out && sync
  local code=7-bench-round
  pinned /usr/bin/time -f "%e" -o wh.time bash -c '
    cd "$1/data" && "${@:3}" send --hide-progress --code "$2" tree >../send.log 2>&1 &
    cd "$1/out" && "${@:3}" receive --hide-progress --accept-file "$2" >../receive.log 2>&1
    wait' _ "$work" "$code" "${wh[@]}"
  [ -d out/tree ] || { tail -5 receive.log >&2; exit 1; }
  cat wh.time
}

for ((i = 0; i < repeat; i++)); do
  read -r tw < <(wormhole_round)
  read -r tv kb < <(vesko_round)
  pair_add "$tw" "$tv" "$kb"
done
read -r tw tv kb ratio < <(pair_stats)
echo "cores: $(nproc)${TASKSET:+, pinned to $TASKSET}, load: $(cut -d' ' -f1-3 /proc/loadavg), median of $repeat"
echo "round trip of $files small files"
awk -v s="$tw" 'BEGIN { printf "  wormhole send + receive       %7.2f s\n", s }'
awk -v s="$tv" -v k="$kb" 'BEGIN { printf "  vesko upload + download       %7.2f s  %7.1f MiB peak RSS\n", s, k / 1024 }'
awk -v r="$ratio" 'BEGIN { printf "  ratio vesko / wormhole        %7.2f (target <= 0.15)\n", r }'
