# Chatterbox: the samplers and the engines' own work per generated token with
# the models taken out (target: under 50 µs a token).
corvel_bench(voxlet_chatterbox_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_chatterbox_bench.cc LIBS voxlet)
