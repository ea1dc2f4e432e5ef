# Capture, recording and live transcription: the root of src/capture/ is one
# library, corvel::capture; the roads to viewers have folders of their own.
corvel_glob_library(corvel_capture DIR ${CMAKE_CURRENT_SOURCE_DIR}
  PUBLIC_LIBS corvel_core corvel_pop corvel_base corvel_platform_audio corvel_platform_media
    corvel_platform_video voxlet)
corvel_glob_tests(corvel_capture_tests DIR ${CMAKE_CURRENT_SOURCE_DIR}
  LIBS corvel_capture corvel_platform_audio_testing)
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
