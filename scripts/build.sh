#!/usr/bin/env bash
# Installs what is missing and builds with warnings as errors, through the CMake presets:
#   scripts/build.sh             preset "default": RelWithDebInfo in build/
#   scripts/build.sh --sanitize  preset "asan": AddressSanitizer + UndefinedBehaviorSanitizer
#                                in build-asan/
#   scripts/build.sh --other-server  preset "other-server": another default server URL, in
#                                build-other/
#   scripts/build.sh --arm64     preset "arm64": cross-built for Linux on ARM64 in build-arm64/
#                                (installs the "arm64" packages too), after the test service
#                                of build/, which its end-to-end tests run natively
#   scripts/build.sh [--sanitize|--other-server|--arm64] TARGET...   only those targets (the demo builds the program
#                                             and the test service)
#   scripts/build.sh -j N | --jobs N ...   at most N compile jobs at once (before the targets);
#                                default CMAKE_BUILD_PARALLEL_LEVEL when set, else every core
# Prints one line of its own, the compiler cache's hits for this build.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
while [ $# -gt 0 ]; do
  case $1 in
    --sanitize) preset=asan; shift ;;
    --other-server) preset=other-server; shift ;;
    --arm64) preset=arm64; shift ;;
    -j | --jobs)
      [ $# -ge 2 ] || { echo "build: $1 needs a number of jobs" >&2; exit 2; }
      jobs=$2
      shift 2
      ;;
    -j*) jobs=${1#-j}; shift ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    *) break ;;
  esac
done
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "build: the number of jobs must be a whole number above 0, not '$jobs'" >&2
  exit 2
fi

# The HTTP/3 stack, built by the configure when it is not cached yet, takes the same number.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

if [ "$preset" = arm64 ]; then
  bash scripts/install-deps.sh arm64
else
  bash scripts/install-deps.sh
fi

source scripts/lib/ccache.sh
# This build's own hits and misses, apart from other builds sharing the cache.
CCACHE_STATSLOG=$(mktemp "${TMPDIR:-/tmp}/vesko-ccache-stats.XXXXXX")
export CCACHE_STATSLOG
trap 'rm -f "$CCACHE_STATSLOG"' EXIT

targets=()
if [ $# -gt 0 ]; then
  targets=(--target "$@")
fi
if [ "$preset" = arm64 ]; then
  cmake --preset default
  cmake --build --preset default -j "$jobs" --target vesko-test-service
fi
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"

# ccache 4.7 crashes reading an empty statistics log, which is what a build with nothing to
# do leaves; and the count is only information, so no failure of it fails the build.
hits=
if [ -s "$CCACHE_STATSLOG" ]; then
  hits=$(ccache --show-log-stats 2>/dev/null | sed -n 's/^ *Hits: *//p') || hits=
fi
if [ -n "$hits" ]; then
  echo "ccache hits: $hits"
fi
