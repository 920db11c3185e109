#!/usr/bin/env bash
# Builds the Debian package (make deb): installs what is missing, builds the program alone
# in build-deb/ with Debian's hardening flags and no release check (the package manager
# owns /usr/bin/vesko, so the program must not replace itself), packs it with CPack, checks
# the package with lintian and prints where it is.
#
#   scripts/deb.sh     -> build-deb/vesko_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build deb

source scripts/lib/ccache.sh

# Debian's flags (-O2 -g, stack protector, _FORTIFY_SOURCE, full RELRO, PIE), and NDEBUG
# as in the RelWithDebInfo build the tests run.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS) -DNDEBUG"
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)

build=build-deb
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DVESKO_BUILD_TESTS=OFF -DVESKO_BUILD_BENCH=OFF -DVESKO_FUZZ=OFF \
  -DVESKO_RELEASE_MANIFEST_URL=""
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

rm -f "$build"/vesko_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/vesko_*.deb)

echo "lintian:"
# Exit status 0 unless lintian finds an error; every tag it prints is listed.
lintian --info --display-info --pedantic "$deb" || {
  echo "deb: lintian reports errors in $deb" >&2
  exit 1
}
echo "package: $PWD/$deb"
