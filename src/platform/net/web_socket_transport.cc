/*
 * Keeps one websocket connection at a time, with its work run on a single dispatch queue. The
 * transport's public calls post lambdas to that queue, and current_ is touched only there, so no
 * lock guards it. A connection resolves the host, connects, does TLS if the URL asks for it,
 * upgrades to websocket, then reads in a loop while outgoing texts wait their turn in a deque. An
 * error at any of these steps ends in fail(), which reports closed, whereas a close asked for by
 * the owner is silent.
 */
#include "src/platform/net/web_socket_transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <openssl/crypto.h>
#include <optional>

#include "src/base/dispatch_queue.h"

namespace corvel::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

using tcp = asio::ip::tcp;

// OpenSSL frees its global state from an exit handler of its own, and a
// connection still being torn down on its queue as the process exits would
// then use freed locks. Asked for as the program starts, before anything
// starts OpenSSL, so that handler is never set; the process's end frees it.
[[maybe_unused]] const bool kOpenSslKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

struct Url {
  bool secure = false;
  std::string host;
  std::string port;
  std::string target;
};

// Splits by hand what follows the scheme: "localhost:8080?a=1" gives host "localhost", port "8080"
// and target "/?a=1". Schemes match in lower case only; another scheme or an empty host gives
// nullopt.
std::optional<Url> parseUrl(const std::string& url) {
  Url u;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    u.secure = true;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  const auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  // A request target has to start with a slash, so a query straight after the host gets one.
  if (u.target[0] == '?') u.target = "/" + u.target;
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    u.host = authority.substr(0, colon);
    u.port = authority.substr(colon + 1);
  } else {
    u.host = authority;
    u.port = u.secure ? "443" : "80";
  }
  if (u.host.empty()) return std::nullopt;
  return u;
}

// One connection; lives on the transport's queue. Reports closed once.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Plain = websocket::stream<beast::tcp_stream>;
  using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  // Fills exactly one of the two streams, which withStream() relies on. Nothing asynchronous
  // starts here, because shared_from_this() needs a shared_ptr that already owns the object.
  Connection(asio::io_context& io, asio::ssl::context& tls, Url url, std::function<void(WebSocketEvent)> onEvent)
      : io_(io), url_(std::move(url)), onEvent_(std::move(onEvent)), resolver_(io) {
    if (url_.secure) {
      secure_.emplace(io, tls);
    } else {
      plain_.emplace(io);
    }
  }

  void start() {
    auto self = shared_from_this();
    resolver_.async_resolve(url_.host, url_.port, [self](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) return self->fail();
      // withStream() calls its lambda before returning, so capturing by reference is fine there.
      // The completion handlers run later and hold self by value, which keeps the connection alive
      // after the transport lets go of it.
      self->withStream([&](auto& ws) {
        // One deadline of 10 seconds covers the TCP connect and, for wss, the TLS handshake; it is
        // lifted in upgrade.
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(ws).async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
          if (ec) return self->fail();
          self->handshake();
        });
      });
    });
  }

  // A size of 1 means nothing was queued before this text, so writing has to be started here;
  // otherwise writeNext() reaches it in order. Texts sent before the handshake is done wait in the
  // outbox and are flushed by its handler.
  void send(std::string text) {
    if (done_) return;
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) writeNext();
  }

  void close() {
    if (done_) return;
    // Set before the socket goes down, so the operations this aborts find done_ in fail() and
    // report nothing.
    done_ = true;
    withStream([](auto& ws) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).close();
    });
  }

 private:
  template <class F>
  void withStream(F&& f) {
    if (secure_) {
      f(*secure_);
    } else {
      f(*plain_);
    }
  }

  void handshake() {
    auto self = shared_from_this();
    auto upgrade = [self] {
      self->withStream([&](auto& ws) {
        // The websocket stream has timeouts of its own, set on the next line, and the TCP stream's
        // timer must be off for them to work alone.
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        // A message above 1 MiB makes the read fail, which ends the connection.
        ws.read_message_max(1 << 20);
        ws.async_handshake(self->url_.host, self->url_.target, [self](beast::error_code ec) {
          if (ec) return self->fail();
          self->withStream([](auto& ws) { ws.text(true); });
          self->read();
          if (!self->outbox_.empty()) self->writeNext();
        });
      });
    };
    if (secure_) {
      auto& ssl = secure_->next_layer();
      // Names the host in the TLS greeting, so a server with several certificates can choose the
      // one that the host name check below will accept.
      SSL_set_tlsext_host_name(ssl.native_handle(), url_.host.c_str());
      ssl.set_verify_callback(asio::ssl::host_name_verification(url_.host));
      ssl.async_handshake(asio::ssl::stream_base::client, [self, upgrade](beast::error_code ec) {
        if (ec) return self->fail();
        upgrade();
      });
    } else {
      upgrade();
    }
  }

  void read() {
    auto self = shared_from_this();
    withStream([&](auto& ws) {
      ws.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
        if (ec) return self->fail();
        std::string text = beast::buffers_to_string(self->buffer_.data());
        // The buffer is emptied before the next read, which would otherwise append to it and
        // deliver this text again.
        self->buffer_.consume(self->buffer_.size());
        if (!self->done_) self->onEvent_({WebSocketEvent::Kind::text, std::move(text)});
        self->read();
      });
    });
  }

  void writeNext() {
    if (done_ || outbox_.empty() || !open()) return;
    auto self = shared_from_this();
    withStream([&](auto& ws) {
      // The write refers to the string's own memory, so the text stays at the front until the
      // write completes; a push_back on a deque does not move its elements.
      ws.async_write(asio::buffer(outbox_.front()), [self](beast::error_code ec, std::size_t) {
        if (ec) return self->fail();
        self->outbox_.pop_front();
        self->writeNext();
      });
    });
  }

  bool open() {
    bool is = false;
    withStream([&](auto& ws) { is = ws.is_open(); });
    return is;
  }

  void fail() {
    if (done_) return;
    // close() comes first because it sets done_: later failures then stop at the check above, and
    // closed is reported once.
    close();
    onEvent_({WebSocketEvent::Kind::closed, {}});
  }

  asio::io_context& io_;
  Url url_;
  std::function<void(WebSocketEvent)> onEvent_;
  tcp::resolver resolver_;
  std::optional<Plain> plain_;
  std::optional<Secure> secure_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  bool done_ = false;
};

class BeastTransport final : public WebSocketTransport {
 public:
  BeastTransport() : queue_("websocket"), tls_(asio::ssl::context::tls_client) {
    tls_.set_default_verify_paths();
    tls_.set_verify_mode(asio::ssl::verify_peer);
  }
  ~BeastTransport() override {
    // Waits for the teardown to run on the queue, as the lambda uses members of this object.
    queue_.sync([this] {
      if (current_) current_->close();
      current_.reset();
    });
  }

  void connect(const std::string& url, std::function<void(WebSocketEvent)> onEvent) override {
    queue_.async([this, url, onEvent = std::move(onEvent)] {
      // The replaced connection is closed silently: its callback gets neither closed nor further
      // texts.
      if (current_) current_->close();
      current_.reset();
      auto parsed = parseUrl(url);
      if (!parsed) {
        onEvent({WebSocketEvent::Kind::closed, {}});
        return;
      }
      current_ = std::make_shared<Connection>(queue_.context(), tls_, *parsed, onEvent);
      current_->start();
    });
  }
  void send(std::string text) override {
    queue_.async([this, text = std::move(text)]() mutable {
      if (current_) current_->send(std::move(text));
    });
  }
  void close() override {
    queue_.async([this] {
      if (current_) current_->close();
      current_.reset();
    });
  }

 private:
  base::DispatchQueue queue_;
  asio::ssl::context tls_;
  std::shared_ptr<Connection> current_;
};

}  // namespace

std::shared_ptr<WebSocketTransport> makeWebSocketTransport() { return std::make_shared<BeastTransport>(); }

}  // namespace corvel::platform
