# The LS-EEND and Nemotron 3 diarizers' own work per chunk (features, queues,
# state update, timeline) with the model step reduced to a fixed answer, and
# the cost of a chunk deep into a long recording.
corvel_bench(voxlet_end_to_end_diarizers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_end_to_end_diarizers_bench.cc
             LIBS voxlet)
