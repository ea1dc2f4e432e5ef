# The frame hubs and relay are Qt-free: the application model owns them and
# the tiles draw from them, so they stand in a library of their own (built
# by the ThreadSanitizer run too, which leaves the rest of the window out).
add_library(corvel_ui_frames STATIC ${CMAKE_CURRENT_LIST_DIR}/frame_hub.cc)
corvel_warnings(corvel_ui_frames)
target_include_directories(corvel_ui_frames PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(corvel_ui_frames PUBLIC corvel_core corvel_platform_video corvel_base)
if(TARGET corvel_app_flows)
  target_link_libraries(corvel_app_flows PUBLIC corvel_ui_frames)
endif()
