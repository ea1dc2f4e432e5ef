# Text normalization: sentence inverse normalization and normalization of a
# 1,000-token transcript, with and without user rules.
if(TARGET voxlet_itn)
  corvel_bench(itn_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/itn_bench.cc LIBS voxlet_itn)
endif()
