# The link formats and the passcode exchange.
corvel_bench(link_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_bench.cc LIBS corvel_crypto)
