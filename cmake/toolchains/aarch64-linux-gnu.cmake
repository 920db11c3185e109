# Cross build for Linux on ARM64 with Debian's cross compiler and the arm64 libraries of
# multiarch (scripts/install-deps.sh arm64 installs both):
#   cmake --preset arm64    (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 libraries sit beside the native ones, in /usr/lib/aarch64-linux-gnu, and their
# CMake packages and headers under /usr, so the root stays /; CMAKE_LIBRARY_ARCHITECTURE
# picks the arm64 folders, and no x86-64 library folder is ever searched. Programs the build
# runs (pkg-config, bash) are this machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
  /lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu)

# ISA-L's Debian packages are not multi-arch, so its arm64 ones are unpacked apart (in
# install-deps.sh's arm64 group).
set(VESKO_CROSS_ISAL_DIR /opt/vesko-cross/aarch64-linux-gnu/isal)
set(ENV{PKG_CONFIG_LIBDIR}
  "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig:${VESKO_CROSS_ISAL_DIR}/usr/lib/aarch64-linux-gnu/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs, try_run checks and the build-time tools run under qemu-user; no binfmt_misc
# registration is needed. The arm64 C library comes from multiarch (libc6:arm64, which the
# -dev packages bring), where qemu finds /lib/ld-linux-aarch64.so.1 by itself: the cross
# sysroot's (-L /usr/aarch64-linux-gnu) is an older build whose loader hangs with that libc.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
