#!/usr/bin/env bash
# Installs the Debian packages a task needs. Safe to run again: it only adds what is
# missing.
set -euo pipefail
source "$(dirname "$0")/lib/debian_sources.sh"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# What each task needs, so the demo installs only what it runs.
#   scripts/install-deps.sh [GROUP...]   GROUP: build (default), test, fuzz, deb, deb-test, lint, all
build_packages=(
  build-essential cmake pkg-config git ca-certificates ninja-build ccache
  libsodium-dev zlib1g-dev libzip-dev libisal-dev nlohmann-json3-dev libcli11-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # The HTTP/3 stack built from Debian's sources (scripts/quic-stack.sh): dpkg-source and
  # dpkg-buildflags, and the shared libraries it links.
  dpkg-dev libgnutls28-dev nettle-dev libnghttp2-dev
)
test_packages=(
  b3sum unzip zip tmux caddy curl openssl iproute2 python3
  # Completion is tested in each shell it supports.
  zsh fish
)
# The fuzzers: clang 16 is the first Debian clang whose C++23 library support the code needs.
fuzz_packages=(clang-16 libclang-rt-16-dev)
# The Debian package and its checks.
deb_packages=(lintian man-db)
# scripts/lint.sh: bookworm's clang-tidy is clang-tidy-14.
lint_packages=(clang-tidy)
# scripts/deb-install-test.sh: the fresh Debian 12 root, caddy with curl in front of the
# test service on this machine, and qemu for the ARM64 root (--arch arm64).
deb_test_packages=(debootstrap caddy curl qemu-user-static)
# nghttp3 is linked from its static library, which only bookworm-backports' package has.
backports=(libnghttp3-dev/bookworm-backports)

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then groups=(build); fi
packages=("${build_packages[@]}")
for g in "${groups[@]}"; do
  case $g in
    build) ;;
    test) packages+=("${test_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    deb) packages+=("${deb_packages[@]}") ;;
    lint) packages+=("${lint_packages[@]}") ;;
    deb-test) packages+=("${deb_test_packages[@]}") ;;
    all) packages+=("${test_packages[@]}" "${fuzz_packages[@]}" "${deb_packages[@]}" "${deb_test_packages[@]}" "${lint_packages[@]}") ;;
    *) echo "install-deps: unknown group $g (build, test, fuzz, deb, deb-test, lint, all)" >&2; exit 2 ;;
  esac
done

have_all() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "${p%%/*}" 2>/dev/null | grep -q "install ok installed" || return 1
  done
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
    if [ -n "$keyring" ]; then echo "Signed-By: $keyring"; fi
  } | $SUDO tee "$target" >/dev/null
  echo "install-deps: added the apt source $target (bookworm-backports, for the static" \
    "nghttp3 library the build links); it stays, so that apt keeps libnghttp3-dev up to date" >&2
}

# bookworm's own libnghttp3-dev (0.8) has no static library of the API curl needs.
nghttp3_ok() {
  local v
  v=$(dpkg-query -W -f='${Version}' libnghttp3-dev 2>/dev/null) || return 1
  dpkg --compare-versions "$v" ge 1.8
}

if have_all "${packages[@]}" && nghttp3_ok; then
  exit 0
fi

add_backports_source
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}" "${backports[@]}"
