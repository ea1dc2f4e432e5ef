# The operator's controls: the level meters of eight strips and the record
# control's live meter, redrawn at the display's refresh from levels that
# change every frame; the main thread's CPU share.
if(TARGET corvel_ui_controls)
  corvel_bench(ui_controls_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_controls_bench.cc
    LIBS corvel_ui_controls corvel_ui_controls_testing)
endif()
