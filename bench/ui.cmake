# The application shell: cold start to the landing screen (the corvel program,
# started afresh each time) and the main thread's worst stall while a long
# recording runs in the main window.
if(TARGET corvel_ui AND TARGET corvel)
  corvel_bench(ui_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cc LIBS corvel_ui corvel_ui_testing)
  corvel_build_paths(ui_bench CORVEL_APP="$<TARGET_FILE:corvel>")
  add_dependencies(ui_bench corvel)
endif()
