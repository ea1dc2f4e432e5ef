# The StyleTTS2 and Supertonic3 engines' own work per second of speech, with
# instant scripted models standing in for the networks. Target: under 5 ms.
corvel_bench(voxlet_tts_engines_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_tts_engines_bench.cc LIBS voxlet)
