# The offline recognizers (Canary, Cohere, Paraformer, SenseVoice): their own
# work on one minute of audio with models that cost nothing.
corvel_bench(voxlet_offline_asr_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxlet_offline_asr_bench.cc LIBS voxlet)
