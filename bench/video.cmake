# Speed of the video road: recording camera tiles from a 1080p multiview, and
# sync from the cook over a one-hour session.
corvel_bench(video_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_bench.cc
  LIBS corvel_capture corvel_platform_video_testing)
