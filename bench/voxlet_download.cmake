# Model download throughput over loopback, against curl itself on the same server.
corvel_bench(voxlet_download_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_download_bench.cc
  LIBS voxlet)
