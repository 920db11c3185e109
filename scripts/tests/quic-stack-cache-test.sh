#!/usr/bin/env bash
# scripts/quic-stack.sh against hostile caches, without building anything: apt-get is a stub
# that fails, so a run that gets as far as fetching sources stops there. Checks that a
# prefix or cache folder that is not the user's, or that others can write to, is refused,
# that a planted link in place of the lock file is left alone (and its target intact), and
# that a sound prefix, under the pinned versions or others, is taken as it is.
#   scripts/tests/quic-stack-cache-test.sh
# The cases that need another owner (nobody) run only as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../quic-stack.sh
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quic-stack-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
cat >"$tmp/bin/apt-get" <<EOF
#!/bin/sh
echo called >>"$tmp/apt-get-called"
exit 1
EOF
chmod +x "$tmp/bin/apt-get"

failures=0
failed() {
  echo "FAIL: $case: $*" >&2
  failures=$((failures + 1))
}

# Runs the script on cache folder $1; sets status, out, err.
run() {
  rm -f "$tmp/apt-get-called"
  status=0
  VESKO_QUIC_CACHE=$1 PATH="$tmp/bin:$PATH" bash "$script" >"$tmp/out" 2>"$tmp/err" || status=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}
# A fresh, sound cache folder.
fresh() {
  rm -rf "$tmp/cache"
  mkdir -m 0755 "$tmp/cache"
}
# A finished prefix of that name, sound unless changed.
plant() {  # name
  mkdir -p -m 0755 "$tmp/cache/$1/lib"
  touch "$tmp/cache/$1/.done" "$tmp/cache/$1/lib/libcurl.a"
}
expect_refused() {  # text the error must hold
  if [ "$status" -eq 0 ] || [ -n "$out" ]; then failed "accepted: status $status, printed '$out'"; fi
  if [[ $err != *"$1"* ]]; then failed "error lacks '$1'; it was: $err"; fi
  if [ -f "$tmp/apt-get-called" ]; then failed "went on to fetch sources"; fi
}
expect_taken() {  # prefix
  if [ "$status" -ne 0 ] || [ "$out" != "$1" ]; then failed "status $status, printed '$out', want '$1'; $err"; fi
  if [ -f "$tmp/apt-get-called" ]; then failed "fetched sources though a build was there"; fi
}

curl_pin=$(sed -n 's/^curl_pin=//p' "$script")
ngtcp2_pin=$(sed -n 's/^ngtcp2_pin=//p' "$script")

case="empty cache"
fresh
run "$tmp/cache"
key=$(sed -n 's/.*no build for key \([0-9a-f]*\) in .*/\1/p' <<<"$err")
if [ -z "$key" ] || [ "$status" -eq 0 ]; then
  echo "FAIL: $case: no key named, status $status: $err" >&2
  exit 1
fi
pinned=$key-curl-$curl_pin-ngtcp2-$ngtcp2_pin
cache=$(realpath "$tmp/cache")

case="lock file planted as a link"
fresh
printf 'precious\n' >"$tmp/victim"
ln -s "$tmp/victim" "$tmp/cache/.lock"
run "$tmp/cache"
if [ "$(cat "$tmp/victim")" != precious ]; then failed "the link's target was changed"; fi
if [[ $err != *"no build for key $key"* ]]; then failed "did not get past the lock: $err"; fi

case="sound prefix of the pinned versions"
fresh
plant "$pinned"
run "$tmp/cache"
expect_taken "$cache/$pinned"

case="sound prefix of other versions"
fresh
plant "$key-curl-8.99.0-1-ngtcp2-1.99.0-1"
run "$tmp/cache"
expect_taken "$cache/$key-curl-8.99.0-1-ngtcp2-1.99.0-1"

case="prefix of mode 0777"
fresh
plant "$pinned"
chmod 0777 "$tmp/cache/$pinned"
run "$tmp/cache"
expect_refused "refusing the cached build $cache/$pinned: $cache/$pinned belongs to $(id -un) and has mode 777"

case="library others can write to"
fresh
plant "$pinned"
chmod 0666 "$tmp/cache/$pinned/lib/libcurl.a"
run "$tmp/cache"
expect_refused "refusing the cached build $cache/$pinned: $cache/$pinned/lib/libcurl.a belongs to $(id -un) and has mode 666"

case="cache folder of mode 0777"
fresh
plant "$pinned"
chmod 0777 "$tmp/cache"
run "$tmp/cache"
expect_refused "refusing the cache $cache: others can write to $cache (mode 777)"

case="cache below a folder others can write to"
rm -rf "$tmp/open"
mkdir -m 0777 "$tmp/open"
mkdir -m 0755 "$tmp/open/cache"
run "$tmp/open/cache"
expect_refused "refusing the cache $(realpath "$tmp/open/cache"): others can write to $(realpath "$tmp/open") (mode 777)"

case="cache reached through a link to a folder of mode 0777"
fresh
chmod 0777 "$tmp/cache"
ln -sfn "$tmp/cache" "$tmp/cache-link"
run "$tmp/cache-link"
expect_refused "refusing the cache $cache: others can write to $cache (mode 777)"

if [ "$(id -u)" -eq 0 ]; then
  case="prefix owned by nobody, mode 0777"
  fresh
  plant "$pinned"
  chown -R nobody "$tmp/cache/$pinned"
  chmod 0777 "$tmp/cache/$pinned"
  run "$tmp/cache"
  expect_refused "refusing the cached build $cache/$pinned: $cache/$pinned belongs to nobody and has mode 777"

  case="cache folder owned by nobody"
  fresh
  chown nobody "$tmp/cache"
  run "$tmp/cache"
  expect_refused "refusing the cache $cache: $cache belongs to nobody, not to root"
else
  echo "not root: the cases with another owner are left out"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "all cases passed"
