#!/usr/bin/env bash
# Every side-by-side figure of the transfer benchmarks from one run, with the goals next to
# them: uploads (a 1 GiB text file, 20,000 small files) and downloads (1 GiB of text, 1 GiB
# of random data, 20,000 small files), each vesko / the naive pipeline; each
# script keeps the fastest of REPEAT runs per side. Run it on a quiet machine; the load
# average is printed at the start and at the end.
#
# Usage: bench/compare.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  default build; needs vesko, vesko-test-service and vesko_archive_bench
#   WORK_DIR   scratch space, about 4 GiB (default /tmp/vesko-compare)
# REPEAT and SIZE pass through to the scripts; FILES to the download of small files.
# Each download run starts from a clean state (outputs removed, sync); the random share is
# also run back to back, where the writeback of the runs before it throttles each run (the
# log shows each run's writes).
set -euo pipefail
here=$(dirname "$0")
build=$(realpath "${1:-build}")
work=${2:-/tmp/vesko-compare}
mkdir -p "$work"
log=$work/compare.log
: >"$log"

# Runs one benchmark script, keeps its output in the log, and prints the first ratio and
# the peak RSS that follow each label it names.
run() {  # title script [VAR=value...] -- label...
  local title=$1 script=$2
  shift 2
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  echo "== $title" >>"$log"
  local out
  out=$(env "${envs[@]}" bash "$here/$script" "$build" "$work/$title" 2>&1) || {
    echo "$out" >>"$log"
    echo "$title: failed, see $log" >&2
    exit 1
  }
  echo "$out" >>"$log"
  echo "$out" | awk -v title="$title" '
    /peak RSS/ { rss = $(NF - 3) }
    /ratio vesko/ { printf "%s\t%s\t%s\n", title, $5, rss }'
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "cores: $(nproc), load at start: $(load); size: ${SIZE:-1073741824} bytes, repeat: ${REPEAT:-2}"
{
  printf 'case\tratio\tpeak RSS MiB\tgoal\n'
  run "upload" upload_bench.sh -- | awk -F'\t' 'NR == 1 { $1 = "upload text file"; g = "-" }
    NR == 2 { $1 = "upload 20,000 files"; g = "<= 0.40" } { printf "%s\t%s\t%s\t%s\n", $1, $2, $3, g }'
  run "download-text" download_bench.sh KIND=text -- | awk -F'\t' '{ printf "download text\t%s\t%s\t<= 0.40\n", $2, $3 }'
  run "download-random" download_bench.sh KIND=random -- | awk -F'\t' '{ printf "download random\t%s\t%s\t<= 0.40\n", $2, $3 }'
  run "download-random-b2b" download_bench.sh KIND=random SETTLE=0 -- |
    awk -F'\t' '{ printf "download random, back to back\t%s\t%s\t-\n", $2, $3 }'
  run "download-tree" download_bench.sh KIND=tree -- | awk -F'\t' '{ printf "download small files\t%s\t%s\t<= 0.45\n", $2, $3 }'
} | column -t -s $'\t'
echo "load at end: $(load); every script's own output: $log"
echo "goals are for the default sizes (1 GiB, 20,000 files); peak RSS goal: <= 64 MiB in every case"
