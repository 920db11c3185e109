#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test.
#   scripts/test.sh             preset "default", in build/
#   scripts/test.sh --sanitize  preset "asan": AddressSanitizer + UndefinedBehaviorSanitizer
#                               in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh "$@"
preset=default
if [ "${1:-}" = "--sanitize" ]; then
  preset=asan
fi
ctest --preset "$preset" -j "$(nproc)"
