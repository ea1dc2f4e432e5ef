# Past-session streams in the studio: a viewer's stream tick with a long
# session, and four streams at once, host and viewers over loopback.
if(TARGET corvel_app_room)
  corvel_bench(past_stream_app_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/past_stream_app.cc
    LIBS corvel_app_room corvel_capture_playback corvel_platform_media corvel_platform_net_testing)
endif()
