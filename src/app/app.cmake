# A recording program for the tests: the application model recording from
# file-backed devices until it is killed.
add_executable(corvel_app_record_probe ${CMAKE_CURRENT_SOURCE_DIR}/testing/app_record_probe_main.cc)
corvel_warnings(corvel_app_record_probe)
target_link_libraries(corvel_app_record_probe PRIVATE corvel_app corvel_platform_audio)
if(TARGET corvel_app_tests)
  add_dependencies(corvel_app_tests corvel_app_record_probe corvel_slow_write_shim)
  corvel_build_paths(corvel_app_tests
    CORVEL_APP_RECORD_PROBE="$<TARGET_FILE:corvel_app_record_probe>"
    CORVEL_SLOW_WRITE_SHIM="$<TARGET_FILE:corvel_slow_write_shim>")
endif()

# The whole recording on the stand-in speech models of a loopback model hub,
# in a binary of its own so the other tests do not pay libtorch's link. The
# speech package is configured after src/, so the binary is declared once the
# whole tree is read.
function(corvel_app_torch_tests)
  get_property(source_dir GLOBAL PROPERTY CORVEL_APP_SOURCE_DIR)
  get_property(standins GLOBAL PROPERTY CORVEL_CAPTURE_STANDINS)
  if(NOT TARGET voxlet_torch OR NOT TARGET corvel_capture_standins)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${source_dir}/*_torch_test.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(corvel_app_torch_tests ${srcs})
  corvel_unity(corvel_app_torch_tests)
  corvel_warnings(corvel_app_torch_tests)
  target_link_libraries(corvel_app_torch_tests PRIVATE corvel_app corvel_platform_audio_testing
    corvel_platform_speech_testing voxlet_torch GTest::gmock GTest::gtest_main Threads::Threads)
  corvel_build_paths(corvel_app_torch_tests
    CORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVEL_STANDIN_MODELS="${standins}")
  add_dependencies(corvel_app_torch_tests corvel_capture_standins)
  gtest_discover_tests(corvel_app_torch_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
set_property(GLOBAL PROPERTY CORVEL_APP_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL corvel_app_torch_tests)
