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

# A cross build's tests run under its emulator, which they find named in VESKO_TEST_EMULATOR
# (test/support/emulation.h). VESKO_TEST_EMULATOR_PROPERTIES holds the test property that
# sets it, empty natively; gtest_discover_tests sets only the first entry of an ENVIRONMENT
# list, so it is the one variable there.
set(VESKO_TEST_EMULATOR_PROPERTIES)
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  string(JOIN " " emulator_text ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(VESKO_TEST_EMULATOR_PROPERTIES ENVIRONMENT "VESKO_TEST_EMULATOR=${emulator_text}")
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
    set(properties ENVIRONMENT "VESKO_BUILD_DIR=${PROJECT_BINARY_DIR};VESKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(VESKO_TEST_EMULATOR_PROPERTIES)
      set(properties ${VESKO_TEST_EMULATOR_PROPERTIES})
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  endif()
endfunction()
