# Nemotron streaming: the recognizers' own cost per chunk with models that cost
# next to nothing, and the allocations of a decoder step.
corvel_bench(voxlet_nemotron_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_nemotron_bench.cc LIBS voxlet)
