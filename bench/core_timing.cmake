# Speed of the timing and sync helpers against the capture thread's budget.
pkg_check_modules(BENCH_LTC REQUIRED IMPORTED_TARGET ltc)
corvel_bench(core_timing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_timing_bench.cc
  LIBS corvel_core corvel_pop PkgConfig::BENCH_LTC)
