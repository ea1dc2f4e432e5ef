# LuxTts: the English front end on a 100-word text (target under 10 ms) and
# the flow solver's own work per step with the models left out (under 1 ms).
corvel_bench(voxlet_luxtts_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_luxtts_bench.cc LIBS voxlet)
