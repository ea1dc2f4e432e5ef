// A TCP listener on all IPv6 and IPv4 addresses (IPv4 alone where the machine
// has no IPv6), driven from its owner's serial queue. A connection from an
// IPv4 address is known by that address, never its IPv6 mapped form.
//
// Made with a port (0: any free port); the socket is bound and listening when
// the constructor returns, so a port that cannot be had is an exception there
// (std::system_error), not a later state. start(queue) begins accepting: the
// state handler reports ready (with port() set) and every accepted connection
// goes to the new-connection handler, not yet started, on that queue.
// cancel() stops accepting and reports cancelled. Dropping the listener
// stops it as well. Never blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "src/base/dispatch_queue.h"
#include "src/platform/net/tcp_connection.h"

namespace corvel::platform {

class TcpListener final {
 public:
  enum class State { setup, ready, failed, cancelled };
  using StateHandler = std::function<void(State, std::optional<std::error_code>)>;
  using ConnectionHandler = std::function<void(std::unique_ptr<TcpConnection>)>;

  explicit TcpListener(std::uint16_t port = 0);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  void setStateHandler(StateHandler handler);
  void setNewConnectionHandler(ConnectionHandler handler);
  void start(base::DispatchQueue& queue);
  void cancel();
  // The bound port; set once ready.
  std::optional<std::uint16_t> port() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvel::platform
