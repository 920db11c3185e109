#!/usr/bin/env bash
# The README's demo (make demo): an encrypted, password-protected upload of a sample folder
# to the local test service, then the download of its share code into a fresh folder and a
# byte-for-byte comparison, in a throw-away HOME whose configuration points at that service.
#
#   scripts/demo.sh              installs what is missing, builds the program and the test
#                                service in build/, runs the demo
#   scripts/demo.sh BUILD_DIR    runs the demo with an existing build
#
# It runs vesko-e2e: the same program, built with no release check unless its environment
# names a release server (src/main/CMakeLists.txt), so the demo asks nothing of the real
# release server.
set -euo pipefail
source "$(dirname "$0")/lib/service.sh"

if [[ $# -eq 0 ]]; then
  bash "$(dirname "$0")/build.sh" vesko-e2e vesko-test-service
  set -- "$(dirname "$0")/../build"
fi
build=$(cd "$1" && pwd)
vesko=$build/src/main/vesko-e2e
service_bin=$build/test/service/vesko-test-service

for bin in "$vesko" "$service_bin"; do
  if [[ ! -x $bin ]]; then
    echo "demo: $bin is not built (run scripts/build.sh vesko-e2e vesko-test-service first)" >&2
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

# The words of a command line as a person would type them: quoted only when they need it.
shown() {
  local word out=""
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=@%+-]+$ ]]; then
      out+=" $word"
    else
      out+=" '${word//\'/\'\\\'\'}'"
    fi
  done
  printf '%s' "${out# }"
}

# Runs vesko in the demo environment. The first argument is the command line shown for it;
# standard input is passed through, so answers can be piped in.
run_vesko() {
  printf '\n\033[1m$ %s\033[0m\n' "$1"
  shift
  env -i HOME="$work/home" TMPDIR="$work/tmp" PATH="$work/bin:/usr/bin:/bin" \
    TERM="${TERM:-dumb}" "$vesko" "$@"
}

password='open sesame'
message='Photos from the trip, and the notes'

# The sample folder: text, a binary file, a name with a blank, a subfolder.
mkdir -p "$work/send/holiday/photos"
printf 'Day 1: the coast.\nDay 2: the hills.\n' >"$work/send/holiday/notes.txt"
printf 'pack light\n' >"$work/send/holiday/read me.txt"
head -c 300000 /dev/urandom >"$work/send/holiday/photos/beach.jpg"
rm -f "$work/clipboard"

echo "vesko against the test service at $server_url"
args=(-e -p "$password" -m "$message" holiday)
(cd "$work/send" && echo y | run_vesko "echo y | vesko $(shown "${args[@]}")" "${args[@]}")
code=$(cat "$work/clipboard" 2>/dev/null || true)
if [[ -z $code ]]; then
  echo "demo: the upload gave no share code" >&2
  exit 1
fi

# Downloaded by the code into an empty folder; the answers are the code, the password and
# the confirmation.
(cd "$work/receive" && printf '%s\n%s\ny\n' "$code" "$password" |
  run_vesko "printf '%s\\n' $(shown "$code" "$password" y) | vesko")

printf '\n\033[1m$ diff -r send/holiday receive/holiday\033[0m\n'
if diff -r "$work/send/holiday" "$work/receive/holiday"; then
  printf '\n\033[32mDemo passed: the downloaded folder is byte for byte the uploaded one.\033[0m\n'
else
  printf '\n\033[31mDemo failed: the downloaded folder differs from the uploaded one.\033[0m\n' >&2
  exit 1
fi
