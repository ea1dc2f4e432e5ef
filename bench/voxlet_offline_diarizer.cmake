# Offline diarization: the clustering stage over one hour's embeddings, and a
# whole hour through the pipeline with zero-cost stand-in models.
corvel_bench(voxlet_offline_diarizer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_offline_diarizer_bench.cc LIBS voxlet)
