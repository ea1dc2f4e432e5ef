# Voice activity detection: Silero's real network over one hour of audio on
# one core (the weights are fetched by scripts/install-deps and converted by
# the build; without them the program says so and exits).
if(TARGET voxlet_torch AND TARGET voxlet_silero_weights)
  get_property(voxlet_vad_models_dir GLOBAL PROPERTY VOXLET_VAD_MODELS_DIR)
  corvel_bench(voxlet_vad_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_vad_bench.cc LIBS voxlet_torch voxlet)
  add_dependencies(voxlet_vad_bench voxlet_silero_weights)
  corvel_build_paths(voxlet_vad_bench VOXLET_VAD_MODELS="${voxlet_vad_models_dir}")
endif()
