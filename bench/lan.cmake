# The client room on the same network: a final word reaching 20 viewers, live
# video to 4 viewer processes, and a past session's download over loopback.
corvel_bench(lan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/lan_bench.cc LIBS corvel_capture_link)
add_dependencies(lan_bench corvel_link_peer_tool)
corvel_build_paths(lan_bench CORVEL_LINK_PEER_TOOL="$<TARGET_FILE:corvel_link_peer_tool>")
