# The segment diarizer's own work per second of audio with zero-cost stand-in
# models, and the speaker database's search among 10,000 stored speakers.
corvel_bench(voxlet_segment_diarizer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_segment_diarizer_bench.cc LIBS voxlet)
