# The transcript and video views: one final word appended to a 30,000-word
# transcript on screen, and four 1080p camera tiles drawn at 30 frames a second.
if(TARGET corvel_ui_views)
  corvel_bench(ui_views_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_views_bench.cc LIBS corvel_ui_views corvel_ui_views_testing)
endif()
