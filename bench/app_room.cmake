# The client room on a viewer: the main thread's share of following a long
# recording live (one update and one viewer tick).
if(TARGET corvel_app_room)
  corvel_bench(app_room_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_room_bench.cc LIBS corvel_app_room)
endif()
