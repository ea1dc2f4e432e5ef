# PocketTTS: the tokenizer over 10,000 characters and the engine's own work per
# 80 ms frame with the models taken out.
corvel_bench(voxlet_pockettts_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_pockettts_bench.cc LIBS voxlet)
corvel_build_paths(voxlet_pockettts_bench VOXLET_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/../voxlet")
