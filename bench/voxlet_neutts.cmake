# NeuTts: top-k sampling over a full vocabulary, and the engine's own work per
# generated token with the models taken out (target: under 50 µs).
corvel_bench(voxlet_neutts_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_neutts_bench.cc LIBS voxlet)
corvel_build_paths(voxlet_neutts_bench VOXLET_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/../voxlet")
