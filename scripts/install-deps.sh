#!/usr/bin/env bash
# Installs the Debian packages a task needs. Safe to run again: it only adds what is
# missing.
set -euo pipefail
source "$(dirname "$0")/lib/debian_sources.sh"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# What each task needs, so the demo installs only what it runs.
#   scripts/install-deps.sh [GROUP...]   GROUP: build (default), test, fuzz, deb, deb-test, lint,
#                                        bench, all, arm64 (neither of the last two in all)
build_packages=(
  build-essential cmake pkg-config git ca-certificates ninja-build ccache
  libsodium-dev zlib1g-dev libdeflate-dev libzip-dev libisal-dev nlohmann-json3-dev libcli11-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # The HTTP/3 stack built from Debian's sources (scripts/quic-stack.sh): dpkg-source and
  # dpkg-buildflags, and the shared libraries it links.
  dpkg-dev libgnutls28-dev nettle-dev libnghttp2-dev
)
test_packages=(
  b3sum unzip zip tmux caddy curl openssl iproute2 python3
  # Completion is tested in each shell it supports.
  zsh fish
  # Other readers of the archives we write: 7-Zip and libarchive's bsdtar.
  p7zip-full libarchive-tools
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
# bench/: the tools the benchmarks compare with or need (bench/wormhole.sh's own servers,
# bench/h3_link.sh's ping).
bench_packages=(b3sum zip unzip curl time heaptrack iputils-ping
  magic-wormhole python3-magic-wormhole-mailbox-server magic-wormhole-transit-relay)
# nghttp3 is linked from its static library, which only bookworm-backports' package has.
backports=(libnghttp3-dev/bookworm-backports)
# The ARM64 cross build (cmake/toolchains/aarch64-linux-gnu.cmake) and qemu-user to run its
# tests: the cross compiler and the arm64 libraries it links, beside the native ones.
arm64_packages=(
  crossbuild-essential-arm64 g++-aarch64-linux-gnu qemu-user-static
  libsodium-dev:arm64 zlib1g-dev:arm64 libdeflate-dev:arm64 libzip-dev:arm64 libfmt-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libcpp-httplib-dev:arm64
  libgnutls28-dev:arm64 nettle-dev:arm64 libnghttp2-dev:arm64
)
arm64_backports=(libnghttp3-dev:arm64/bookworm-backports)
# ISA-L's packages are not multi-arch: the arm64 ones would replace the native ones. They are
# unpacked apart instead, where the toolchain file looks for them.
arm64_isal_dir=/opt/vesko-cross/aarch64-linux-gnu/isal

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then groups=(build); fi
packages=("${build_packages[@]}")
arm64=false
for g in "${groups[@]}"; do
  case $g in
    build) ;;
    test) packages+=("${test_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    deb) packages+=("${deb_packages[@]}") ;;
    lint) packages+=("${lint_packages[@]}") ;;
    deb-test) packages+=("${deb_test_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    all) packages+=("${test_packages[@]}" "${fuzz_packages[@]}" "${deb_packages[@]}" "${deb_test_packages[@]}" "${lint_packages[@]}") ;;
    arm64) arm64=true ;;
    *) echo "install-deps: unknown group $g (build, test, fuzz, deb, deb-test, lint, bench, all, arm64)" >&2; exit 2 ;;
  esac
done

# Whether each package is installed for this machine's own architecture (or for all): a
# foreign architecture's copy of a -dev package does not count.
native=$(dpkg --print-architecture)
installed() {  # package
  local p=${1%%/*}
  case $p in *:*) ;; *) p="$p:$native" ;; esac
  { dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null || dpkg-query -W -f='${Status}\n' "${p%%:*}:all" 2>/dev/null; } |
    grep -q " ok installed"
}
have_all() {
  local p
  for p in "$@"; do
    installed "$p" || return 1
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
nghttp3_ok() {  # [package, default libnghttp3-dev]
  local v
  v=$(dpkg-query -W -f='${Version}' "${1:-libnghttp3-dev:$native}" 2>/dev/null) || return 1
  dpkg --compare-versions "$v" ge 1.8
}

# The version of ISA-L unpacked for arm64, or nothing.
arm64_isal_version() { cat "$arm64_isal_dir/version" 2>/dev/null || true; }

arm64_ready() {
  dpkg --print-foreign-architectures | grep -qx arm64 &&
    have_all "${arm64_packages[@]}" && nghttp3_ok libnghttp3-dev:arm64 &&
    [ -n "$(arm64_isal_version)" ]
}

# Unpacks libisal2:arm64 and libisal-dev:arm64 (apt checks their hashes) into arm64_isal_dir:
# usr/ as the packages have it, with the pkg-config file pointing there, and the runtime
# package's control files (shlibs, symbols) in DEBIAN/.
unpack_arm64_isal() {
  local v tmp
  v=$(apt-cache policy libisal-dev:arm64 | sed -n 's/^ *Candidate: //p')
  if [ -z "$v" ] || [ "$v" = "(none)" ]; then
    echo "install-deps: no libisal-dev for arm64 in the apt sources" >&2
    exit 1
  fi
  [ "$(arm64_isal_version)" = "$v" ] && return 0
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root \
    "libisal2:arm64=$v" "libisal-dev:arm64=$v" >/dev/null)
  $SUDO rm -rf "$arm64_isal_dir"
  $SUDO mkdir -p "$arm64_isal_dir"
  $SUDO dpkg-deb -x "$tmp"/libisal2_*_arm64.deb "$arm64_isal_dir"
  $SUDO dpkg-deb -x "$tmp"/libisal-dev_*_arm64.deb "$arm64_isal_dir"
  $SUDO dpkg-deb -e "$tmp"/libisal2_*_arm64.deb "$arm64_isal_dir/DEBIAN"
  $SUDO sed -i "s|^prefix=/usr\$|prefix=$arm64_isal_dir/usr|" \
    "$arm64_isal_dir/usr/lib/aarch64-linux-gnu/pkgconfig/libisal.pc"
  echo "$v" | $SUDO tee "$arm64_isal_dir/version" >/dev/null
  rm -rf "$tmp"
  echo "install-deps: unpacked ISA-L $v for arm64 into $arm64_isal_dir" >&2
}

if have_all "${packages[@]}" && nghttp3_ok && { ! $arm64 || arm64_ready; }; then
  exit 0
fi

add_backports_source
if $arm64 && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -q
if $arm64; then
  packages+=("${arm64_packages[@]}")
  backports+=("${arm64_backports[@]}")
fi
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}" "${backports[@]}"
if $arm64; then unpack_arm64_isal; fi
