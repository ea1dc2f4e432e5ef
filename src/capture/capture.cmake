# Capture, recording and live transcription: the root of src/capture/ is one
# library, corvel::capture; the roads to viewers have folders of their own.
corvel_glob_library(corvel_capture DIR ${CMAKE_CURRENT_SOURCE_DIR}
  PUBLIC_LIBS corvel_core corvel_pop corvel_base corvel_platform_audio corvel_platform_media
    corvel_platform_speech corvel_platform_video voxlet)
corvel_glob_tests(corvel_capture_tests DIR ${CMAKE_CURRENT_SOURCE_DIR} EXCLUDE "_torch_test\\.cc$"
  LIBS corvel_capture corvel_platform_audio_testing corvel_platform_speech_testing)
# A recording program for the tests: records from file-backed devices until
# killed, so a test can kill it and read what it left.
add_executable(corvel_record_probe ${CMAKE_CURRENT_SOURCE_DIR}/testing/record_probe_main.cc)
corvel_warnings(corvel_record_probe)
target_link_libraries(corvel_record_probe PRIVATE corvel_capture)
if(TARGET corvel_capture_tests)
  add_dependencies(corvel_capture_tests corvel_record_probe)
endif()
# A video recording program for the tests, killed by the crash test.
add_executable(corvel_video_record_probe ${CMAKE_CURRENT_SOURCE_DIR}/testing/video_record_probe_main.cc)
corvel_warnings(corvel_video_record_probe)
target_link_libraries(corvel_video_record_probe PRIVATE corvel_capture)
if(TARGET corvel_capture_tests)
  add_dependencies(corvel_capture_tests corvel_video_record_probe)
  target_link_libraries(corvel_capture_tests PRIVATE corvel_platform_video_testing)
endif()

# The speech models of the recording road (live speakers, speaker clean-up,
# improved transcript) run on libtorch; their tests load the stand-in models
# of tools/standin_models from a loopback model hub, in a binary of their own
# so that the other capture tests do not pay libtorch's link. The speech
# package (and with it the TorchScript backend) is configured after src/, so
# the binary is declared once the whole tree is read.
function(corvel_capture_torch_tests)
  get_property(source_dir GLOBAL PROPERTY CORVEL_CAPTURE_SOURCE_DIR)
  get_property(binary_dir GLOBAL PROPERTY CORVEL_CAPTURE_BINARY_DIR)
  if(NOT TARGET voxlet_torch)
    return()
  endif()
  set(standins ${binary_dir}/capture_standins)
  set(tool ${PROJECT_SOURCE_DIR}/tools/standin_models/standin_models.py)
  add_custom_command(OUTPUT ${standins}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${standins}/models
    COMMAND /usr/bin/python3 ${tool} sortformer --variant balancedV2_1 --out ${standins}/models/sortformer
    COMMAND /usr/bin/python3 ${tool} parakeet --version v2 --out ${standins}/models/parakeet-v2
    COMMAND /usr/bin/python3 ${tool} offline-diarizer --out ${standins}/models/speaker-diarization
    COMMAND ${CMAKE_COMMAND} -E touch ${standins}/stamp
    DEPENDS ${tool}
    COMMENT "Writing the recording road's stand-in speech models")
  add_custom_target(corvel_capture_standins DEPENDS ${standins}/stamp)
  set_property(GLOBAL PROPERTY CORVEL_CAPTURE_STANDINS ${standins}/models)
  file(GLOB srcs CONFIGURE_DEPENDS ${source_dir}/*_torch_test.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(corvel_capture_torch_tests ${srcs})
  corvel_unity(corvel_capture_torch_tests)
  corvel_warnings(corvel_capture_torch_tests)
  target_link_libraries(corvel_capture_torch_tests PRIVATE corvel_capture corvel_platform_audio_testing
    corvel_platform_speech_testing voxlet_torch GTest::gmock GTest::gtest_main Threads::Threads)
  corvel_build_paths(corvel_capture_torch_tests
    CORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVEL_STANDIN_MODELS="${standins}/models")
  add_dependencies(corvel_capture_torch_tests corvel_capture_standins)
  gtest_discover_tests(corvel_capture_torch_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
# A deferred call reads its arguments when it runs, so the folders go by property.
set_property(GLOBAL PROPERTY CORVEL_CAPTURE_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set_property(GLOBAL PROPERTY CORVEL_CAPTURE_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR})
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL corvel_capture_torch_tests)
# Preloaded by the tests of a slow disk (src/capture/testing/small_disk.h).
add_library(corvel_slow_write_shim SHARED ${CMAKE_CURRENT_SOURCE_DIR}/testing/slow_write_shim.c)
target_link_libraries(corvel_slow_write_shim PRIVATE ${CMAKE_DL_LIBS})
# It is preloaded into every program the test starts, the sound server among
# them: built with a sanitizer it would bring that runtime into programs built
# without one, and under ThreadSanitizer the sound server dies as it starts.
corvel_without_sanitizers(corvel_slow_write_shim)
if(TARGET corvel_capture_tests)
  add_dependencies(corvel_capture_tests corvel_slow_write_shim)
  corvel_build_paths(corvel_capture_tests CORVEL_SLOW_WRITE_SHIM="$<TARGET_FILE:corvel_slow_write_shim>")
endif()
