# Transcript rendering and the Word export on a three-hour session.
corvel_bench(core_export_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_export_bench.cc LIBS corvel_core)
