# Speed and memory figures of the speech package's foundation.
corvel_bench(voxlet_shared_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_shared_bench.cc LIBS voxlet)
