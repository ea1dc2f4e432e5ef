# Session model and store: autosave, listing, per-microphone merge.
corvel_bench(core_session_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_session_bench.cc LIBS corvel_core)
