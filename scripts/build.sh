#!/usr/bin/env bash
# Installs what is missing and builds with warnings as errors, through the CMake presets:
#   scripts/build.sh             preset "default": RelWithDebInfo in build/
#   scripts/build.sh --sanitize  preset "asan": AddressSanitizer + UndefinedBehaviorSanitizer
#                                in build-asan/
#   scripts/build.sh --other-server  preset "other-server": another default server URL, in
#                                build-other/
#   scripts/build.sh [--sanitize|--other-server] TARGET...   only those targets (the demo builds the program
#                                             and the test service)
# Prints one line of its own, the compiler cache's hits for this build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

source scripts/lib/ccache.sh
# This build's own hits and misses, apart from other builds sharing the cache.
CCACHE_STATSLOG=$(mktemp "${TMPDIR:-/tmp}/vesko-ccache-stats.XXXXXX")
export CCACHE_STATSLOG
trap 'rm -f "$CCACHE_STATSLOG"' EXIT

preset=default
case "${1:-}" in
  --sanitize) preset=asan; shift ;;
  --other-server) preset=other-server; shift ;;
esac
targets=()
if [ $# -gt 0 ]; then
  targets=(--target "$@")
fi
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"

# ccache 4.7 crashes reading an empty statistics log, which is what a build with nothing to
# do leaves; and the count is only information, so no failure of it fails the build.
hits=
if [ -s "$CCACHE_STATSLOG" ]; then
  hits=$(ccache --show-log-stats 2>/dev/null | sed -n 's/^ *Hits: *//p') || hits=
fi
if [ -n "$hits" ]; then
  echo "ccache hits: $hits"
fi
