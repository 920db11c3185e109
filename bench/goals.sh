#!/usr/bin/env bash
# The transfer ratios vesko / the pipeline a user would script, for uploads and downloads of
# a 1 GiB text file (T), 1 GiB of random bytes (R) and 20,000 small files (F), on two cores
# (TASKSET=0,1 on both sides) and on all cores, with the goals beside them. Each figure is
# the median of the per-pair ratios of REPEAT paired runs (default 3); the load average is
# printed with each row. On all cores it also times a round trip of the small files against
# magic-wormhole (bench/wormhole.sh). Run it on a quiet machine.
#
# Usage: bench/goals.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  default build; needs vesko, vesko-test-service and vesko_archive_bench
#   WORK_DIR   scratch space, about 6 GiB (default /tmp/vesko-goals)
# SIZE, FILES and REPEAT pass through; CORES="2 all" picks the columns.
set -euo pipefail
here=$(dirname "$0")
build=$(realpath "${1:-build}")
work=${2:-/tmp/vesko-goals}
cores=${CORES:-2 all}
export STAT=median REPEAT=${REPEAT:-3}
mkdir -p "$work"
log=$work/goals.log
: >"$log"

load() { cut -d' ' -f1-3 /proc/loadavg; }

# One script's ratios, one line per case it ran: "ratio rss".
ratios() {  # script [VAR=value...]
  local script=$1 out
  shift
  out=$(env "$@" bash "$here/$script" "$build" "$work/${script%.sh}" 2>&1) || {
    echo "$out" >>"$log"
    echo "$script $*: failed, see $log" >&2
    exit 1
  }
  { echo "== $script $*"; echo "$out"; } >>"$log"
  echo "$out" | awk '/peak RSS/ { rss = $(NF - 3) } /ratio vesko/ { print $5, rss }'
}

row() {  # label goal-2 goal-all ratio rss cores-label
  printf '%-8s %-9s %7s %8s MiB   goal %-7s load %s\n' "$1" "$6" "$4" "$5" "$([ "$6" = 2 ] && echo "$2" || echo "$3")" "$(load)"
}

echo "machine: $(nproc) cores; load at start: $(load); median of $REPEAT pairs"
printf '%-8s %-9s %7s %12s   %-12s %s\n' case cores ratio "peak RSS" goal ""
for c in $cores; do
  if [ "$c" = 2 ]; then pin=TASKSET=0,1; else pin=TASKSET=; fi
  i=0
  while read -r r rss; do
    case $i in
      0) row "T up" "<=0.30" "<=0.08" "$r" "$rss" "$c" ;;
      1) row "R up" "<=0.30" "<=0.08" "$r" "$rss" "$c" ;;
      2) row "F up" "<=0.30" "<=0.08" "$r" "$rss" "$c" ;;
    esac
    i=$((i + 1))
  done < <(ratios upload_bench.sh "$pin" CASES="text random tree")
  read -r r rss < <(ratios download_bench.sh "$pin" KIND=text)
  row "T down" "<=0.25" "<=0.15" "$r" "$rss" "$c"
  read -r r rss < <(ratios download_bench.sh "$pin" KIND=random)
  row "R down" "<=0.25" "<=0.15" "$r" "$rss" "$c"
  read -r r rss < <(ratios download_bench.sh "$pin" KIND=tree)
  row "F down" "<=0.30" "<=0.20" "$r" "$rss" "$c"
  if [ "$c" = all ]; then
    read -r r rss < <(ratios wormhole.sh "$pin")
    row "F round" "-" "<=0.15" "$r" "$rss" "$c"
  fi
done
echo "load at end: $(load); every script's own output: $log; peak RSS goal: <= 64 MiB"
