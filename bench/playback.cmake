# Past-session streaming: Opus encoding of a stream's sound on one core, and
# a seek until the viewer hears the new place, host and viewer over loopback.
corvel_bench(playback_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cc
  LIBS corvel_capture_playback corvel_platform_media)
