// Opens a test server's acceptor on 127.0.0.1 at a free port; returns the port.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

namespace corvel::capture::testing {

inline std::uint16_t listenOnLoopback(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(boost::asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  return acceptor.local_endpoint().port();
}

}  // namespace corvel::capture::testing
