#!/usr/bin/env bash
# Installs what is missing and builds with warnings as errors, through the CMake presets:
#   scripts/build.sh             preset "default": RelWithDebInfo in build/
#   scripts/build.sh --sanitize  preset "asan": AddressSanitizer + UndefinedBehaviorSanitizer
#                                in build-asan/
# Prints nothing of its own; the build directory is the one named above.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

preset=default
if [ "${1:-}" = "--sanitize" ]; then
  preset=asan
fi
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
