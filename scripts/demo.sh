#!/usr/bin/env bash
# The README's demo (make demo): runs the built vesko against the local test service, in a
# throw-away HOME whose configuration points at that service.
#
#   scripts/demo.sh              installs what is missing, builds in build/, runs the demo
#   scripts/demo.sh BUILD_DIR    runs the demo with an existing build
#
# Steps run in order; the upload + download round trip runs once the program can upload
# (see have_transfer), so the demo grows with the program.
set -euo pipefail
source "$(dirname "$0")/lib/service.sh"

if [[ $# -eq 0 ]]; then
  bash "$(dirname "$0")/build.sh"
  set -- "$(dirname "$0")/../build"
fi
build=$(cd "$1" && pwd)
vesko=$build/cmd/cli/vesko
service_bin=$build/test/service/vesko-test-service

for bin in "$vesko" "$service_bin"; do
  if [[ ! -x $bin ]]; then
    echo "demo: $bin is not built (run scripts/build.sh first)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vesko-demo.XXXXXX")
at_exit 'rm -rf "$work"'

mkdir -p "$work/home" "$work/tmp" "$work/bin" "$work/store" "$work/send" "$work/receive"

# The test service on a free port of 127.0.0.1.
start_test_service "$service_bin" "$work" --store "$work/store"
server_url=$TEST_SERVICE_URL

mkdir -p "$work/home/.vesko"
cat >"$work/home/.vesko/config.json" <<EOF
{
    "server_url": "$server_url",
    "default_expiration": "15m",
    "default_download_count": 1
}
EOF

# A stand-in selection tool, so the share code lands in a file the demo can read.
cat >"$work/bin/xsel" <<EOF
#!/bin/sh
case "\$*" in
  *--input*) cat >"$work/clipboard" ;;
  *--output*) cat "$work/clipboard" 2>/dev/null ;;
esac
EOF
chmod +x "$work/bin/xsel"

# Runs vesko in the demo environment, showing the command line first. Standard input is
# passed through, so answers can be piped in.
run_vesko() {
  printf '\n\033[1m$ vesko %s\033[0m\n' "$*"
  env -i HOME="$work/home" TMPDIR="$work/tmp" PATH="$work/bin:/usr/bin:/bin" \
    TERM="${TERM:-dumb}" "$vesko" "$@"
}

# True once the test service serves uploads and downloads (the program gains both in the
# same step as the service).
have_transfer() {
  local features
  features=$(curl -s "$server_url/_test/features" || true)
  [[ $features == *RegisterUploadRoutes* && $features == *RegisterDownloadRoutes* ]]
}

demo_basics() {
  echo "vesko against the test service at $server_url"
  run_vesko --help
}

# Upload a small tree encrypted, then download it by its share code into another folder
# and compare.
demo_transfer() {
  mkdir -p "$work/send/photos"
  printf 'quarterly report\n' >"$work/send/report.txt"
  head -c 300000 /dev/urandom >"$work/send/photos/holiday.jpg"
  rm -f "$work/clipboard"

  (cd "$work/send" && echo y | run_vesko -e report.txt photos)
  local code
  code=$(cat "$work/clipboard" 2>/dev/null || true)
  if [[ -z $code ]]; then
    echo "demo: the upload gave no share code" >&2
    return 1
  fi

  (cd "$work/receive" && printf '%s\ny\n' "$code" | run_vesko)
  if diff -r "$work/send" "$work/receive" >/dev/null; then
    printf '\n\033[32mThe downloaded files match the uploaded ones.\033[0m\n'
  else
    echo "demo: the downloaded files differ from the uploaded ones" >&2
    diff -r "$work/send" "$work/receive" >&2 || true
    return 1
  fi
}

demo_basics
if have_transfer; then
  demo_transfer
else
  printf '\n(upload and download are not in this build yet)\n'
fi
