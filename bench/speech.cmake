# Speed and accuracy of live transcription and live speaker tracking, and the
# readiness sequence with warm caches. The stand-in speech models are written
# by the capture area's build (a deferred call, once the speech package and its
# TorchScript backend are configured), so this program is declared after it.
function(corvel_speech_bench)
  if(NOT TARGET voxlet_torch OR NOT TARGET corvel_capture_standins)
    return()
  endif()
  get_property(standins GLOBAL PROPERTY CORVEL_CAPTURE_STANDINS)
  corvel_bench(speech_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/speech_bench.cc
    LIBS corvel_capture corvel_platform_speech_testing voxlet_torch)
  corvel_build_paths(speech_bench CORVEL_STANDIN_MODELS="${standins}")
  add_dependencies(speech_bench corvel_capture_standins)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL corvel_speech_bench)
