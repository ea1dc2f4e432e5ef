# Helpers shared by every folder of the build.
#
# Each folder owns one library made of its sources; tests sit beside the code as
# *_test.cc and become one test binary per library. Globbing (with
# CONFIGURE_DEPENDS) lets several areas grow the same folder without editing a
# shared list.

# Warnings are errors in our own code, never in third-party headers. The
# sanitizer and fuzz builds keep them as warnings: GCC's flow warnings (such
# as -Wmaybe-uninitialized) see the instrumentation and report false
# positives, clang (the fuzz build's compiler) warns differently, and the
# default build already holds the code to them.
function(corvel_warnings target)
  if(CORVEL_SANITIZE OR CORVEL_FUZZ)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
endfunction()

# corvel_glob_library(<name> DIR <dir> [RECURSE] [EXCLUDE <regex>...]
#                     [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE <dir>])
# A static library of every *.cc under DIR except tests and fuzz targets.
function(corvel_glob_library name)
  cmake_parse_arguments(A "RECURSE" "DIR;INCLUDE" "EXCLUDE;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cc)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cc)
  endif()
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cc$")
  foreach(rx IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(NOT A_INCLUDE)
    set(A_INCLUDE ${PROJECT_SOURCE_DIR})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    corvel_warnings(${name})
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDE})
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_LIBS})
  endif()
endfunction()

# Every test binary parses GoogleTest, GoogleMock and the same standard
# headers; they are parsed once, here. GCC takes a precompiled header only
# where the macros it was made with match the user's, so the host defines no
# more than every test does, and the code model must match too (-pthread and
# -fPIC, which Qt asks of its users anyway, are given to all alike).
function(corvel_test_pch target)
  if(NOT TARGET corvel_test_pch)
    add_library(corvel_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cc)
    target_link_libraries(corvel_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    target_compile_options(corvel_test_pch PRIVATE -pthread -fPIC)
    target_precompile_headers(corvel_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono>
      <cstdint> <filesystem> <fstream> <functional> <map> <memory> <optional> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM corvel_test_pch)
  # Through a precompiled header GCC 12 no longer treats libstdc++'s inlined
  # string copies as system code and reports its known false bounds warnings
  # on them; tests keep every other warning.
  target_compile_options(${target} PRIVATE -pthread -fPIC
    "$<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds;-Wno-stringop-overflow>")
endfunction()

# corvel_glob_tests(<name> DIR <dir> [RECURSE] [NO_PCH] [EXCLUDE <regex>...] LIBS ...)
# One GoogleTest binary of every *_test.cc under DIR, registered with ctest test
# by test. Tests find their fixtures through CORVEL_SOURCE_DIR. NO_PCH for
# binaries built with flags that change the standard library's headers
# (libtorch's).
function(corvel_glob_tests name)
  cmake_parse_arguments(A "RECURSE;NO_PCH" "DIR" "EXCLUDE;LIBS;LABELS" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*_test.cc)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*_test.cc)
  endif()
  foreach(rx IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  corvel_warnings(${name})
  if(NOT A_NO_PCH)
    corvel_test_pch(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}")
endfunction()

# corvel_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program, built
# with everything else and run by hand (bench/README.md).
function(corvel_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  corvel_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE CORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
