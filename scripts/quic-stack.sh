#!/usr/bin/env bash
# Builds the HTTP/3 stack vesko links statically: ngtcp2 (GnuTLS crypto) and libcurl (HTTP
# and HTTPS only, GnuTLS, ngtcp2 + nghttp3, nghttp2, zlib), from Debian's own source
# packages, with bookworm-backports' static nghttp3 beside them. Prints the prefix that holds
# lib/ and include/ as its last line; everything else goes to standard error.
#   scripts/quic-stack.sh                            for this machine
#   scripts/quic-stack.sh --target aarch64-linux-gnu cross-built with cmake/toolchains/TARGET.cmake
#                                                    against that architecture's libraries
#
# Debian 12's libcurl 8.14 with ngtcp2 1.11 busy-loops on HTTP/3 uploads and reaches half a
# clean link's speed; the versions pinned here reach TCP's (bench/h3_link.sh).
#
# The sources come through apt alone, with a private configuration: its own sources list
# (deb-src entries for unstable and testing, built from the URIs of this machine's own
# Debian entry) and its own lists and cache, so the machine's apt setup is never changed
# while apt still checks the signed index and every file's hash.
#
# Built once per machine: the prefix lives in a cache (VESKO_QUIC_CACHE, default
# ~/.cache/vesko/quic-stack) under a key made of this script, the compiler, the build flags,
# the libraries it builds against and the curl and ngtcp2 versions built (and for a cross
# build the target, whose name starts the key, and its toolchain file), and every build
# tree links the same one. The C sources go through ccache as well. Whatever the cache holds
# is linked into the program, so a cache or prefix that is not the user's own, or that
# others could write to, is refused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/debian_sources.sh"

# Pinned versions, and the oldest that met the benchmarks: when the archive no longer
# carries a pinned version, the newest one at or above its minimum is taken instead.
curl_pin=8.22.0-1
curl_min=8.22.0
ngtcp2_pin=1.24.0-1
ngtcp2_min=1.24.0

target=
while [ $# -gt 0 ]; do
  case $1 in
    --target) target=${2:-}; shift $(($# >= 2 ? 2 : 1)) ;;
    --target=*) target=${1#--target=}; shift ;;
    *) echo "quic-stack: unknown argument $1 (--target TRIPLET)" >&2; exit 2 ;;
  esac
done
if [ -n "$target" ]; then
  toolchain=$here/../cmake/toolchains/$target.cmake
  [ -f "$toolchain" ] || { echo "quic-stack: no toolchain file $toolchain for $target" >&2; exit 2; }
  deb_arch=$(dpkg-architecture -t "$target" -qDEB_HOST_ARCH 2>/dev/null)
  nghttp3_static=/usr/lib/$target/libnghttp3.a
else
  deb_arch=$(dpkg --print-architecture)
  nghttp3_static=/usr/lib/x86_64-linux-gnu/libnghttp3.a
fi

say() { echo "quic-stack: $*" >&2; }
fail() {
  say "$*"
  say "to link an installed libcurl (8.14 or newer, with HTTP/3) instead, configure with"
  say "  cmake -DVESKO_SYSTEM_CURL=ON ..."
  exit 1
}

cache=${VESKO_QUIC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesko/quic-stack}
cc=${CC:-cc}
if [ -n "$target" ]; then cc=$target-gcc; fi
# Debian's hardening flags, as a Debian package of these libraries would have them; the same
# for every build tree, so that they all share one build.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
if [ -n "$target" ]; then export DEB_HOST_ARCH=$deb_arch; fi
# Without the flag that maps the caller's folder, which differs between build trees.
cflags=$( (cd / && echo "$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)") |
  sed 's/ *-ffile-prefix-map=[^ ]*//g')
# The libraries it builds against, those of the architecture built for (whichever others
# are installed beside them).
deps=(libnghttp3-dev libgnutls28-dev libnghttp2-dev zlib1g-dev)
# Everything but the versions built, which are only known once the archive has been asked.
base=$( {
  cat "$0"
  "$cc" --version | head -n1
  echo "$cflags"
  dpkg-query -W -f='${Version}\n' "${deps[@]/%/:$deb_arch}" 2>/dev/null
  if [ -n "$target" ]; then
    echo "$target"
    cat "$toolchain"
  fi
} | sha256sum | cut -c1-16)
if [ -n "$target" ]; then base=$target-$base; fi
# A prefix's name: the base key and the versions in it.
prefix_of() {  # curl-version ngtcp2-version
  local name="$base-curl-$1-ngtcp2-$2"
  echo "$cache/${name//[^A-Za-z0-9.+~-]/_}"
}

uid=$(id -u)
gid=$(id -g)
# Fails unless path and every folder above it belong to this user or root and no one else
# may change them: a folder others can write to (a sticky one aside) lets them swap what is
# below it.
check_owned_path() {  # path
  local dir=$1 owner mode group
  while :; do
    owner=$(stat -c %u "$dir") mode=$((8#$(stat -c %a "$dir"))) group=$(stat -c %g "$dir")
    if [ "$owner" != "$uid" ] && [ "$owner" != 0 ]; then
      fail "refusing the cache $cache: $dir belongs to $(stat -c %U "$dir"), not to $(id -un)"
    fi
    if (((mode & 8#1000) == 0)) && { ((mode & 8#002)) || { ((mode & 8#020)) && [ "$group" != "$gid" ]; }; }; then
      fail "refusing the cache $cache: others can write to $dir (mode $(stat -c %a "$dir"))"
    fi
    [ "$dir" = / ] && break
    dir=$(dirname "$dir")
  done
}
# Fails unless everything in a built prefix is this user's and no one else may write to it.
check_prefix() {  # prefix
  local bad
  bad=$(find "$1" \( ! -user "$uid" -o \( ! -type l \( -perm -o+w -o \( -perm -g+w ! -group "$gid" \) \) \) \) -print -quit)
  if [ -n "$bad" ]; then
    fail "refusing the cached build $1: $bad $(stat -c 'belongs to %U and has mode %a' "$bad"); remove it to build again"
  fi
}
# Prints a finished prefix for this base key, the pinned versions' first, or nothing. Taken
# without asking the archive, so an offline configure still finds a build it made before.
find_built() {
  local p found=()
  p=$(prefix_of "$curl_pin" "$ngtcp2_pin")
  if [ ! -f "$p/.done" ]; then
    shopt -s nullglob
    found=("$cache/$base"-curl-*-ngtcp2-*/.done)
    shopt -u nullglob
    [ ${#found[@]} -gt 0 ] || return 0
    p=$(printf '%s\n' "${found[@]}" | sort -V | tail -n 1)
    p=${p%/.done}
  fi
  check_prefix "$p"
  echo "$p"
}

(umask 077 && mkdir -p "$cache")
cache=$(realpath "$cache")
check_owned_path "$cache"
[ "$(stat -c %u "$cache")" = "$uid" ] ||
  fail "refusing the cache $cache: it belongs to $(stat -c %U "$cache"), not to $(id -un)"
prefix=$(find_built)
if [ -n "$prefix" ]; then
  echo "$prefix"
  exit 0
fi

# The lock is the cache folder itself: a lock file could be a planted link to another file.
exec 9<"$cache"
flock 9
prefix=$(find_built)
if [ -n "$prefix" ]; then  # built by another build while this one waited
  echo "$prefix"
  exit 0
fi
say "no build for key $base in $cache yet; building one"
[ -f "$nghttp3_static" ] || fail "$nghttp3_static is missing (package libnghttp3-dev from bookworm-backports)"
started=$(date +%s)

# The private apt configuration.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
entry=$(bookworm_entry)
uri=${entry%% *}
[ -n "$uri" ] || fail "no Debian bookworm entry in this machine's apt sources to take a mirror from"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
{
  echo "deb-src [signed-by=$keyring] $uri unstable main"
  echo "deb-src [signed-by=$keyring] $uri testing main"
} >"$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
  -o "Dir::State::lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Get::List-Cleanup=0
  -o Debug::NoLocking=1 -o "APT::Sandbox::User=$(id -un)"
)
say "fetching the source index (unstable, testing) from $uri"
apt-get "${apt_opts[@]}" -q update >&2 || fail "apt-get update of the private source list failed"

# Prints the version to fetch: the pinned one when the archive has it, else the newest at or
# above the minimum.
pick() {  # package pin min
  local package=$1 pin=$2 min=$3 v best=""
  local versions
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  if grep -qxF "$pin" <<<"$versions"; then
    echo "$pin"
    return 0
  fi
  for v in $versions; do
    dpkg --compare-versions "$v" ge "$min" || continue
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  [ -n "$best" ] || return 1
  say "$package $pin is no longer in the archive; taking $best instead"
  echo "$best"
}
curl_v=$(pick curl "$curl_pin" "$curl_min") || fail "no curl source package at or above $curl_min in unstable or testing"
ngtcp2_v=$(pick ngtcp2 "$ngtcp2_pin" "$ngtcp2_min") || fail "no ngtcp2 source package at or above $ngtcp2_min in unstable or testing"
nghttp3_v=$(dpkg-query -W -f='${Version}' "libnghttp3-dev:$deb_arch")
say "taking curl $curl_v and ngtcp2 $ngtcp2_v, with nghttp3 $nghttp3_v${target:+, for $target}"

prefix=$(prefix_of "$curl_v" "$ngtcp2_v")
work=$prefix.work
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get "${apt_opts[@]}" -q source --download-only "curl=$curl_v" "ngtcp2=$ngtcp2_v" >&2) ||
  fail "apt-get source could not fetch curl $curl_v and ngtcp2 $ngtcp2_v"
# dpkg-source checks every file against the .dsc, whose own hash apt checked.
for p in "curl_${curl_v#*:}" "ngtcp2_${ngtcp2_v#*:}"; do
  (cd "$work" && dpkg-source -q -x "$p.dsc" "src-${p%%_*}" >/dev/null 2>&1) ||
    fail "dpkg-source could not unpack $p"
done

common=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags -ffile-prefix-map=$work=."
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
)
if [ -n "$target" ]; then
  # Its compilers, its libraries through pkg-config, and its try_run checks under qemu-user.
  common+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
if command -v ccache >/dev/null; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build() {  # name cmake-args...
  local name=$1
  shift
  say "building $name"
  # Paths relative to each source tree, so a rebuild from a fresh unpack hits ccache.
  CCACHE_BASEDIR=$work/src-$name CCACHE_NOHASHDIR=1 \
    cmake -S "$work/src-$name" -B "$work/build-$name" "${common[@]}" "$@" >"$work/$name.log" 2>&1 &&
    CCACHE_BASEDIR=$work/src-$name CCACHE_NOHASHDIR=1 \
      cmake --build "$work/build-$name" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >>"$work/$name.log" 2>&1 &&
    cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 || {
    tail -n 40 "$work/$name.log" >&2
    fail "building $name failed"
  }
}

build ngtcp2 -DENABLE_LIB_ONLY=ON -DENABLE_GNUTLS=ON -DENABLE_OPENSSL=OFF \
  -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DBUILD_TESTING=OFF

# nghttp3 is linked from its static library; a copy in the prefix keeps the link in one place.
mkdir -p "$prefix/lib" "$prefix/include"
cp "$nghttp3_static" "$prefix/lib/libnghttp3.a"
cp -r /usr/include/nghttp3 "$prefix/include/"

build curl -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_CURL_EXE=OFF \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_ALTSVC=OFF \
  -DCURL_USE_GNUTLS=ON -DCURL_USE_OPENSSL=OFF \
  -DUSE_NGTCP2=ON -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF \
  -DENABLE_ARES=OFF -DENABLE_THREADED_RESOLVER=ON \
  -DCURL_CA_PATH=/etc/ssl/certs -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt \
  -DENABLE_CURL_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF \
  -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DPICKY_COMPILER=OFF \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DNGHTTP3_INCLUDE_DIR="$prefix/include" -DNGHTTP3_LIBRARY="$prefix/lib/libnghttp3.a"

{
  echo "curl $curl_v"
  echo "ngtcp2 $ngtcp2_v"
  echo "nghttp3 $nghttp3_v"
} >"$prefix/versions"
touch "$prefix/.done"
say "built in $(($(date +%s) - started)) s into $prefix"
echo "$prefix"
