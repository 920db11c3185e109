#!/usr/bin/env bash
# Installs what is missing and builds with warnings as errors.
#   scripts/build.sh             the normal build in build/ (or $VESKO_BUILD)
#   scripts/build.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
# Prints nothing of its own; the build directory is the one named above.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

if [ "${1:-}" = "--sanitize" ]; then
  dir=${VESKO_ASAN_BUILD:-build-asan}
  cmake -S . -B "$dir" -DVESKO_WERROR=ON -DVESKO_SANITIZE=address,undefined \
    -DVESKO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
else
  dir=${VESKO_BUILD:-build}
  cmake -S . -B "$dir" -DVESKO_WERROR=ON
fi
cmake --build "$dir" -j "$(nproc)"
