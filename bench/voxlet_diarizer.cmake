# The streaming Sortformer diarizer's own work per chunk (mel, state update with
# cache compression, timeline) with the model step reduced to a fixed answer,
# and the timeline's cost per chunk deep into a three-hour stream.
corvel_bench(voxlet_diarizer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_diarizer_bench.cc LIBS voxlet)
