# The client room over the internet, on loopback WebRTC with the loopback
# realtime and rendezvous servers: knock to an admitted viewer with the live
# session, and a past session's download over the data link channel.
corvel_bench(internet_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/internet_bench.cc LIBS corvel_capture_internet_testing)
