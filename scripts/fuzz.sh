#!/usr/bin/env bash
# Installs what is missing, builds the libFuzzer targets (preset "fuzz": clang 16 with
# AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz/) and runs each one.
#   scripts/fuzz.sh [SECONDS [TARGET...]]   SECONDS per target, 60 when not given;
#                                           TARGET e.g. "multipart" (default: all)
# Each run starts from a fresh copy of fuzz/corpus/<target>/, so the committed seeds never
# grow. Prints one line per target; a crash or a broken property is kept in
# build-fuzz/findings/ and makes the script exit non-zero. Full logs: build-fuzz/logs/.
# VESKO_BUILD_LOCK, when set, names a lock file the build step holds (a machine shared by
# several builds).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS [TARGET...]]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))

# Target and the longest input it is given: room for a few multipart parts or zip entries,
# entry names whose paths stay below PATH_MAX, files of up to a few MiB to pack, a few edit
# steps of an encrypted stream, a key text, a terminal read.
declare -A max_len=(
  [multipart]=16384 [extract]=8192 [name_roundtrip]=2048 [pack_roundtrip]=8192 [decrypt]=4096 [decode_key]=256
  [duration]=256 [config]=4096 [share_code]=256 [keys]=1024
)
all=(multipart extract name_roundtrip pack_roundtrip decrypt decode_key duration config share_code keys)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all[@]}"); fi
for t in "${targets[@]}"; do
  if [ -z "${max_len[$t]:-}" ]; then
    echo "unknown fuzz target: $t (known: ${all[*]})" >&2
    exit 2
  fi
done

bash scripts/install-deps.sh build fuzz </dev/null

source scripts/lib/ccache.sh
build=(cmake --build --preset fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]/#/fuzz_}")
lock=()
if [ -n "${VESKO_BUILD_LOCK:-}" ]; then lock=(flock "$VESKO_BUILD_LOCK"); fi
"${lock[@]}" cmake --preset fuzz
"${lock[@]}" "${build[@]}"

out=$PWD/build-fuzz
mkdir -p "$out/findings" "$out/logs"
# The targets' scratch directories go here, so an input that stops a run leaves nothing in /tmp.
scratch=$(mktemp -d "$out/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# Stack traces with function names, when some llvm-symbolizer is installed.
for s in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$s" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v "$s")}
    break
  fi
done

failed=0
for t in "${targets[@]}"; do
  corpus=$scratch/corpus-$t
  mkdir -p "$corpus" "$scratch/tmp-$t"
  cp fuzz/corpus/"$t"/* "$corpus"/
  log=$out/logs/$t.log
  rc=0
  TMPDIR=$scratch/tmp-$t "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
    -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "$corpus" </dev/null >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  if [ "$rc" -eq 0 ]; then
    result=ok
  else
    failed=1
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    result="FINDING (exit $rc): ${artifact:-see $log}"
  fi
  printf '%-11s runs %-10s exec/s %-7s cov %-6s %s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "$result"
done
exit "$failed"
