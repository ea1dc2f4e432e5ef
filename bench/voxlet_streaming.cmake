# Streaming Parakeet transcription: the sliding-window recognizer's own work
# per window (model excluded) at growing transcript lengths.
corvel_bench(voxlet_streaming_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_streaming_bench.cc LIBS voxlet)
