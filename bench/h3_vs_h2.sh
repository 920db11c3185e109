#!/usr/bin/env bash
# Times a PATCH of 256 MiB (or the MiB given) over HTTP/3 and over HTTP/2 to caddy on
# loopback through vesko's libcurl transport, prints both times and their ratio, then the
# time of a process's first request when the server's UDP port is closed and when it
# silently drops packets. Needs caddy and openssl (scripts/install-deps.sh installs them).
# Usage: bench/h3_vs_h2.sh [MiB]        BUILD_DIR=dir reuses a build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-h3-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vesko_h3_upload_bench -j2 >/dev/null
exec "$build/test/http3/vesko_h3_upload_bench" "${1:-256}"
