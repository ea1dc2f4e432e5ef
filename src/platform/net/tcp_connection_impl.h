// The Boost.Asio side of TcpConnection, shared with TcpListener, which hands
// accepted sockets over in it. Kept out of tcp_connection.h so that callers
// never include Asio.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <deque>
#include <optional>
#include <string>

#include "src/platform/net/tcp_connection.h"

namespace corvel::platform {

struct TcpConnection::Impl : std::enable_shared_from_this<TcpConnection::Impl> {
  NetEndpoint endpoint;
  bool accepted = false;
  // An accepted socket arrives on the listener's loop; start() moves it.
  std::optional<boost::asio::ip::tcp::socket> socket;
  std::optional<boost::asio::ip::tcp::resolver> resolver;
  base::DispatchQueue* queue = nullptr;
  StateHandler stateHandler;
  State state = State::setup;
  bool cancelled = false;
  bool writing = false;
  struct Write {
    SharedBytes data;
    SendDone done;
  };
  std::deque<Write> writes;
  // A receive asked for before the connection was ready; armed once it is.
  std::optional<std::pair<std::size_t, ReceiveHandler>> pendingReceive;
  // Whether the kernel's give-up was kept long for a bounded wait between
  // retransmissions (limitRetransmitWait); set from any thread.
  std::atomic<bool> giveUpKept{false};
  // Whether the connection once had BBR: the kernel keeps pacing it at the
  // rate it reports whatever congestion control follows. Set from any thread.
  std::atomic<bool> pacedForGood{false};
  // The congestion control a window kept over a stream replaced; empty while
  // none is kept. Only the connection's owner touches it.
  std::string controlBefore;

  void setState(State next, std::optional<std::error_code> error = std::nullopt);
  void connected();
  void writeNext();
  void read(std::size_t maximum, ReceiveHandler handler);
  // Closes the socket. One whose give-up was kept long goes back to the
  // kernel's way for a closed connection first (a few tries, then gone):
  // what was kept for an outage its owner would ride out must not keep a
  // connection its owner ended resending for a quarter of an hour, which
  // a peer that stops acknowledging could multiply by connecting again.
  void closeSocket();
};

}  // namespace corvel::platform
