# Custom vocabulary boosting: rescoring an hour of transcript against a large
# vocabulary, and BK-tree lookups among many terms.
corvel_bench(voxlet_vocabulary_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_vocabulary_bench.cc LIBS voxlet)
