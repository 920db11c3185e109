# Finds the Debian packages the build uses (scripts/install-deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CLI11 REQUIRED)
# libzip's CMake package names its command-line tools, which Debian ships apart.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# ISA-L inflates and checks CRC-32 several times faster than zlib on extraction.
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
# libdeflate packs about twice as fast as zlib at the same level and ratio.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# libcurl, as the target vesko_curl. By default the HTTP/3 stack is built from Debian's source
# packages and linked statically (scripts/quic-stack.sh explains why); VESKO_SYSTEM_CURL links
# an installed libcurl instead, which must be 8.14 or newer with HTTP/3.
option(VESKO_SYSTEM_CURL "Link the installed libcurl instead of building the pinned HTTP/3 stack" OFF)
add_library(vesko_curl INTERFACE IMPORTED GLOBAL)
if(VESKO_SYSTEM_CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl>=8.14)
  target_link_libraries(vesko_curl INTERFACE PkgConfig::CURL)
else()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/scripts/quic-stack.sh)
  # A cross build's stack is built for its target, with the same toolchain file.
  set(quic_args)
  if(CMAKE_CROSSCOMPILING)
    set(quic_args --target ${CMAKE_LIBRARY_ARCHITECTURE})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_TOOLCHAIN_FILE})
  endif()
  string(TIMESTAMP quic_started "%s")
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/quic-stack.sh ${quic_args}
    RESULT_VARIABLE quic_result
    OUTPUT_VARIABLE quic_output
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT quic_result EQUAL 0)
    message(FATAL_ERROR
      "The HTTP/3 stack (scripts/quic-stack.sh) could not be built; its messages are above. "
      "To link an installed libcurl 8.14 or newer with HTTP/3 instead, configure with "
      "-DVESKO_SYSTEM_CURL=ON.")
  endif()
  string(REGEX REPLACE ".*\n" "" VESKO_QUIC_PREFIX "${quic_output}")
  string(TIMESTAMP quic_ended "%s")
  math(EXPR quic_seconds "${quic_ended} - ${quic_started}")
  file(STRINGS ${VESKO_QUIC_PREFIX}/versions quic_versions)
  string(REPLACE ";" ", " quic_versions "${quic_versions}")
  message(STATUS "HTTP/3 stack: ${quic_versions} (${VESKO_QUIC_PREFIX}, ${quic_seconds} s)")
  pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
  pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
  pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
  target_include_directories(vesko_curl SYSTEM INTERFACE ${VESKO_QUIC_PREFIX}/include)
  target_link_libraries(vesko_curl INTERFACE
    ${VESKO_QUIC_PREFIX}/lib/libcurl.a
    ${VESKO_QUIC_PREFIX}/lib/libngtcp2_crypto_gnutls.a
    ${VESKO_QUIC_PREFIX}/lib/libngtcp2.a
    ${VESKO_QUIC_PREFIX}/lib/libnghttp3.a
    # libcurl.a needs zlib after it on the link line. ZLIB::ZLIB would be merged with an
    # earlier use (the archive module's), which --as-needed may already have dropped; a
    # plain -lz stays where it is.
    PkgConfig::GNUTLS PkgConfig::NETTLE PkgConfig::NGHTTP2 -lz Threads::Threads)
endif()

if(VESKO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(VESKO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The transport tries HTTP/3 first, so a libcurl without it is useless to us.
if(NOT DEFINED CACHE{VESKO_CURL_HAS_HTTP3} OR NOT VESKO_CURL_HAS_HTTP3)
  file(WRITE ${CMAKE_BINARY_DIR}/curl_http3_check.c [=[
#include <curl/curl.h>
#include <stdio.h>
int main(void) {
  curl_version_info_data *d = curl_version_info(CURLVERSION_NOW);
  printf("%s", d->version);
  return (d->features & CURL_VERSION_HTTP3) ? 0 : 1;
}
]=])
  try_run(curl_run_result curl_compile_result
    SOURCES ${CMAKE_BINARY_DIR}/curl_http3_check.c
    LINK_LIBRARIES vesko_curl
    COMPILE_OUTPUT_VARIABLE curl_compile_output
    RUN_OUTPUT_VARIABLE curl_run_output)
  if(NOT curl_compile_result)
    message(FATAL_ERROR "Cannot build against libcurl:\n${curl_compile_output}")
  endif()
  if(NOT curl_run_result EQUAL 0)
    message(FATAL_ERROR
      "libcurl ${curl_run_output} has no HTTP/3 support. vesko needs libcurl 8.14 or newer "
      "with HTTP/3: leave VESKO_SYSTEM_CURL off to build it.")
  endif()
  message(STATUS "libcurl ${curl_run_output} with HTTP/3")
  set(VESKO_CURL_HAS_HTTP3 ON CACHE INTERNAL "libcurl supports HTTP/3")
endif()
