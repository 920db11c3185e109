#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Safe to run again:
# it only adds what is missing.
set -euo pipefail
source "$(dirname "$0")/lib/debian_sources.sh"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake pkg-config git ca-certificates
  libsodium-dev zlib1g-dev libzip-dev libisal-dev nlohmann-json3-dev libcli11-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  ninja-build ccache
  b3sum unzip zip tmux caddy curl openssl iproute2 python3
  # Completion is tested in each shell it supports.
  zsh fish
  # The fuzzers: clang 16 is the first Debian clang whose C++23 library support the code needs.
  clang-16 libclang-rt-16-dev
  # The Debian package and its checks.
  dpkg-dev lintian man-db
)
# HTTP/3 needs libcurl 8 with ngtcp2, which only bookworm-backports has.
backports=(
  libcurl4-gnutls-dev/bookworm-backports libcurl3-gnutls/bookworm-backports
  libngtcp2-dev/bookworm-backports libngtcp2-crypto-gnutls-dev/bookworm-backports
  libnghttp3-dev/bookworm-backports
)

have_all() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "${p%%/*}" 2>/dev/null | grep -q "install ok installed" || return 1
  done
}

curl_has_http3() {
  local v
  v=$(dpkg-query -W -f='${Version}' libcurl4-gnutls-dev 2>/dev/null) || return 1
  dpkg --compare-versions "$v" ge 8.14
}

# Adds a bookworm-backports entry built from the URIs of the machine's own Debian entry.
add_backports_source() {
  local target=/etc/apt/sources.list.d/vesko-backports.sources
  if grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  local entry uri file keyring=""
  entry=$(bookworm_entry)
  uri=${entry%% *}
  file=${entry#* }
  if [ -n "$uri" ] && [ "$file" != /etc/apt/sources.list ]; then
    keyring=$(awk -v u="$uri" '
      BEGIN { RS=""; FS="\n" }
      index($0, u) { for (i = 1; i <= NF; i++) if ($i ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", $i); print $i; exit } }' "$file")
  fi
  if [ -z "$uri" ]; then
    echo "install-deps: no Debian bookworm entry found in the apt sources; cannot add bookworm-backports" >&2
    exit 1
  fi
  {
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: bookworm-backports"
    echo "Components: main"
    [ -n "$keyring" ] && echo "Signed-By: $keyring"
  } | $SUDO tee "$target" >/dev/null
}

if have_all "${packages[@]}" && have_all "${backports[@]}" && curl_has_http3; then
  exit 0
fi

add_backports_source
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}" "${backports[@]}"
