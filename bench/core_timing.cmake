# Speed of the timing and sync helpers against the capture thread's budget.
corvel_bench(core_timing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_timing_bench.cc
  LIBS corvel_core corvel_pop corvel_platform_audio_testing)
