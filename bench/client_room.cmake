# The client room's live diffs: the host's differ tick and the viewer's update.
corvel_bench(client_room_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_room_bench.cc LIBS corvel_core)
