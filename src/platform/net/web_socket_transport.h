// One websocket client connection at a time, for the signalling service:
// connect() replaces any connection it had, every received text message and
// the end of the connection come as events (on the transport's own thread),
// send() writes one text message on the current connection or does nothing,
// close() ends it. "ws://" and "wss://" (TLS, verified against the system's
// certificate store) URLs. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace corvel::platform {

struct WebSocketEvent {
  enum class Kind { text, closed };
  Kind kind = Kind::closed;
  std::string text;
};

class WebSocketTransport {
 public:
  virtual ~WebSocketTransport() = default;
  virtual void connect(const std::string& url, std::function<void(WebSocketEvent)> onEvent) = 0;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;
};

// Boost.Beast over Boost.Asio, OpenSSL for wss.
std::shared_ptr<WebSocketTransport> makeWebSocketTransport();

}  // namespace corvel::platform
