# Speed of the recording road: encoding the session's files, the capture
# core's per-buffer chain, and reading a recording's level envelope.
corvel_bench(capture_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cc
  LIBS corvel_capture corvel_platform_media)
