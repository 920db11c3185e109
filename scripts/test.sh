#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test.
#   scripts/test.sh             preset "default", in build/
#   scripts/test.sh --sanitize  preset "asan": AddressSanitizer + UndefinedBehaviorSanitizer
#                               in build-asan/, without the tests labelled slow
#   scripts/test.sh --other-server  preset "other-server": built with another default server
#                               URL (a packager's build) in build-other/; no test may depend
#                               on the build's settings
#   scripts/test.sh --arm64     preset "arm64": cross-built for Linux on ARM64 in build-arm64/,
#                               every test under qemu-user (at most 6 at once) but for those
#                               labelled slow; the test service, caddy and the shells stay
#                               this machine's own
#   scripts/test.sh -j N | --jobs N ...  at most N compile jobs and N tests at once; default
#                               CMAKE_BUILD_PARALLEL_LEVEL when set, else every core
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
extra=()
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --sanitize)
      preset=asan
      # The multi-gigabyte ZIP64 cases (label "slow") run in the normal pass; under the
      # sanitizers they would only repeat it several times slower.
      extra=(-LE slow)
      shift
      ;;
    --other-server) preset=other-server; shift ;;
    --arm64)
      preset=arm64
      # The multi-gigabyte ZIP64 cases, as under the sanitizers: emulated, they would only
      # repeat the normal pass many times slower.
      extra=(-LE slow)
      shift
      ;;
    -j | --jobs) jobs=${2:-}; shift $(($# >= 2 ? 2 : 1)) ;;
    -j*) jobs=${1#-j}; shift ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    *) break ;;  # the rest goes to scripts/build.sh
  esac
done
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test: the number of jobs must be a whole number above 0, not '$jobs'" >&2
  exit 2
fi

test_jobs=$jobs
# Emulated, each test takes several times the CPU and its timings stretch; at most six at
# once, as measured, whatever the number of cores.
if [ "$preset" = arm64 ] && [ "$test_jobs" -gt 6 ]; then test_jobs=6; fi

bash scripts/install-deps.sh test
bash scripts/build.sh "${args[@]}"
ctest --preset "$preset" -j "$test_jobs" "${extra[@]}"
