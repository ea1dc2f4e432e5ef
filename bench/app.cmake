# The application model: the autosave's share of the main thread and live
# results applied to a long session.
if(TARGET corvel_app)
  corvel_bench(app_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_bench.cc LIBS corvel_app)
endif()
