# Shared compile options as INTERFACE targets every module links, and the helpers that
# declare a module library and its co-located tests.
add_library(vesko_warnings INTERFACE)
target_compile_options(vesko_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wcast-align
  $<$<CXX_COMPILER_ID:GNU>:-Wlogical-op>  # GCC only: clang (the fuzz build) does not know it
  -Wconversion -Wsign-conversion)
if(VESKO_WERROR)
  target_compile_options(vesko_warnings INTERFACE -Werror)
  # GCC 12 reports this one inside library templates at -O2 (std::string from an
  # istreambuf_iterator, nlohmann::json::value<bool>), often with no frame of ours to fix.
  target_compile_options(vesko_warnings INTERFACE -Wno-error=null-dereference)
endif()

add_library(vesko_sanitize INTERFACE)
if(VESKO_SANITIZE)
  target_compile_options(vesko_sanitize INTERFACE -fsanitize=${VESKO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(vesko_sanitize INTERFACE -fsanitize=${VESKO_SANITIZE})
endif()

add_library(vesko_options INTERFACE)
target_link_libraries(vesko_options INTERFACE vesko_warnings vesko_sanitize)
target_include_directories(vesko_options INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})

# A cross build runs its programs under its emulator (qemu-user, full path first):
# VESKO_EMULATOR is that command, "" natively. The end-to-end harness runs vesko through it,
# and tests find it in VESKO_TEST_EMULATOR (test/support/emulation.h), which
# VESKO_TEST_EMULATOR_PROPERTIES sets.
set(VESKO_EMULATOR "")
set(VESKO_TEST_EMULATOR_PROPERTIES)
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
  find_program(VESKO_EMULATOR_PROGRAM ${emulator} REQUIRED)
  set(emulator_words ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(POP_FRONT emulator_words)
  string(JOIN " " VESKO_EMULATOR ${VESKO_EMULATOR_PROGRAM} ${emulator_words})
  set(VESKO_TEST_EMULATOR_PROPERTIES ENVIRONMENT "VESKO_TEST_EMULATOR=${VESKO_EMULATOR}")
endif()

# vesko_module(NAME SOURCES ... DEPS ... PRIVATE_DEPS ... TESTS ... TEST_DEPS ...)
# A static library of the folder's sources, and one GoogleTest binary of its *_test.cpp
# files registered with CTest. PRIVATE_DEPS are linked but their headers stay inside the
# module (libcurl behind platform/http).
function(vesko_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PUBLIC vesko_options ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(VESKO_BUILD_TESTS AND M_TESTS)
    add_executable(${name}_test ${M_TESTS})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(VESKO_TEST_EMULATOR_PROPERTIES)
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST PROPERTIES ${VESKO_TEST_EMULATOR_PROPERTIES})
    else()
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST)
    endif()
  endif()
endfunction()
