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
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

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
    LINK_LIBRARIES PkgConfig::CURL
    COMPILE_OUTPUT_VARIABLE curl_compile_output
    RUN_OUTPUT_VARIABLE curl_run_output)
  if(NOT curl_compile_result)
    message(FATAL_ERROR "Cannot build against libcurl:\n${curl_compile_output}")
  endif()
  if(NOT curl_run_result EQUAL 0)
    message(FATAL_ERROR
      "libcurl ${curl_run_output} has no HTTP/3 support. vesko needs libcurl 8.14 with "
      "HTTP/3 from bookworm-backports: run scripts/install-deps.sh.")
  endif()
  message(STATUS "libcurl ${curl_run_output} with HTTP/3")
  set(VESKO_CURL_HAS_HTTP3 ON CACHE INTERNAL "libcurl supports HTTP/3")
endif()
