#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test.
#   scripts/test.sh             preset "default", in build/
#   scripts/test.sh --sanitize  preset "asan": AddressSanitizer + UndefinedBehaviorSanitizer
#                               in build-asan/, without the tests labelled slow
#   scripts/test.sh --other-server  preset "other-server": built with another default server
#                               URL (a packager's build) in build-other/; no test may depend
#                               on the build's settings
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
bash scripts/build.sh "$@"
preset=default
extra=()
case "${1:-}" in
  --sanitize)
    preset=asan
    # The multi-gigabyte ZIP64 cases (label "slow") run in the normal pass; under the
    # sanitizers they would only repeat it several times slower.
    extra=(-LE slow)
    ;;
  --other-server) preset=other-server ;;
esac
ctest --preset "$preset" -j "$(nproc)" "${extra[@]}"
