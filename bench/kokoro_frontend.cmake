# Kokoro front-ends: a 500-character paragraph phonemized by each of the five
# language front-ends, and the opening of the Japanese dictionary, over the
# asset files the build makes from real data (voxlet/tts/kokoro/).
get_property(kokoro_data_targets GLOBAL PROPERTY VOXLET_KOKORO_DATA_TARGETS)
get_property(kokoro_data_defs GLOBAL PROPERTY VOXLET_KOKORO_DATA_DEFS)
if(kokoro_data_targets)
  corvel_bench(kokoro_frontend_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/kokoro_frontend_bench.cc LIBS voxlet)
  add_dependencies(kokoro_frontend_bench ${kokoro_data_targets})
  corvel_build_paths(kokoro_frontend_bench ${kokoro_data_defs})
endif()
