# Parakeet transcription: decoder overhead per encoder frame, the merge of a
# long recording's chunks, and the real-time factor on libtorch stand-ins.
corvel_bench(voxlet_asr_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_asr_bench.cc LIBS voxlet)
if(TARGET voxlet_torch)
  get_property(voxlet_torch_fixtures_dir GLOBAL PROPERTY VOXLET_TORCH_FIXTURE_DIR)
  corvel_bench(voxlet_asr_torch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_asr_torch_bench.cc
    LIBS voxlet_torch voxlet)
  add_dependencies(voxlet_asr_torch_bench voxlet_torch_fixtures)
  corvel_build_paths(voxlet_asr_torch_bench VOXLET_TORCH_FIXTURES="${voxlet_torch_fixtures_dir}")
endif()
