#!/usr/bin/env bash
# Builds the Debian package (make deb): installs what is missing, builds the program alone
# in build-deb/ with Debian's hardening flags and no release check (the package manager
# owns /usr/bin/vesko, so the program must not replace itself), packs it with CPack, checks
# the package with lintian and prints where it is.
#
#   scripts/deb.sh                -> build-deb/vesko_<version>_<arch>.deb
#   scripts/deb.sh --arch arm64   -> build-deb-arm64/vesko_<version>_arm64.deb
#
# --arch arm64 cross-builds with cmake/toolchains/aarch64-linux-gnu.cmake, against the
# :arm64 libraries scripts/install-deps.sh arm64 installs; the build-time tool that prints
# the completion scripts runs through qemu-aarch64-static, and dpkg-shlibdeps takes the
# dependencies from those :arm64 libraries' packages.
set -euo pipefail
cd "$(dirname "$0")/.."

native=$(dpkg --print-architecture)
arch=$native
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:-}; shift 2 || shift ;;
    --arch=*) arch=${1#*=}; shift ;;
    *) echo "usage: scripts/deb.sh [--arch $native|arm64]" >&2; exit 2 ;;
  esac
done

# For a cross build, host runs a command with dpkg's variables for the target architecture
# (dpkg-buildflags, and dpkg-shlibdeps under cpack, read them).
host=()
cross_args=()
case $arch in
  "$native")
    build="build-deb"
    bash scripts/install-deps.sh build deb
    ;;
  arm64)
    build="build-deb-arm64"
    bash scripts/install-deps.sh build deb arm64
    host=(env CC=aarch64-linux-gnu-gcc dpkg-architecture -a arm64 -c)
    cross_args=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake)
    ;;
  *)
    echo "deb: cannot build for $arch (only $native or arm64)" >&2
    exit 2
    ;;
esac

source scripts/lib/ccache.sh

# Debian's flags (-O2 -g, stack protector, _FORTIFY_SOURCE, full RELRO, PIE), and NDEBUG
# as in the RelWithDebInfo build the tests run.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$("${host[@]}" dpkg-buildflags --get CPPFLAGS) -DNDEBUG"
cflags="$("${host[@]}" dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$("${host[@]}" dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$("${host[@]}" dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja "${cross_args[@]}" \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DVESKO_BUILD_TESTS=OFF -DVESKO_BUILD_BENCH=OFF -DVESKO_FUZZ=OFF \
  -DVESKO_RELEASE_MANIFEST_URL=""
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

rm -f "$build"/vesko_*.deb
(cd "$build" && "${host[@]}" cpack -G DEB)
deb=$(ls "$build"/vesko_*.deb)

echo "lintian:"
# Exit status 0 unless lintian finds an error; every tag it prints is listed.
lintian --info --display-info --pedantic "$deb" || {
  echo "deb: lintian reports errors in $deb" >&2
  exit 1
}
echo "package: $PWD/$deb"
