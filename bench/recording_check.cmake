# The end of a two-hour recording: its files rewritten in their final form
# and read back, from Stop to a session marked complete.
if(TARGET corvel_app)
  corvel_bench(recording_check_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_check_bench.cc LIBS corvel_app)
endif()
