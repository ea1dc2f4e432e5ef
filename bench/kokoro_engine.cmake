# Kokoro engine: its own work for one utterance (English normalization and
# phonemization, encoding, the style row, every input array and every copy
# between the seven stages at the published shapes), models excluded, per
# second of speech (target under 5 ms).
get_property(kokoro_data_targets GLOBAL PROPERTY VOXLET_KOKORO_DATA_TARGETS)
get_property(kokoro_data_defs GLOBAL PROPERTY VOXLET_KOKORO_DATA_DEFS)
if(kokoro_data_targets)
  corvel_bench(kokoro_engine_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/kokoro_engine_bench.cc LIBS voxlet)
  add_dependencies(kokoro_engine_bench ${kokoro_data_targets})
  corvel_build_paths(kokoro_engine_bench ${kokoro_data_defs})
endif()
