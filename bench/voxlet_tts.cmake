# Synthesis front end: normalization, lexicon lookup and phoneme chunking of a
# 1,000-word text, over the lexicon the build makes from espeak-ng.
get_property(voxlet_tts_lexicon GLOBAL PROPERTY VOXLET_TTS_LEXICON)
if(voxlet_tts_lexicon)
  corvel_bench(voxlet_tts_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_tts_bench.cc LIBS voxlet)
  add_dependencies(voxlet_tts_bench voxlet_tts_lexicon)
  corvel_build_paths(voxlet_tts_bench VOXLET_TTS_LEXICON="${voxlet_tts_lexicon}")
endif()
