/*
 * Serves one HTTP request per connection on loopback: it reads the request, copies the answer set
 * at that moment, holds it for the set delay, writes it and shuts the connection down. answer()
 * changes what later requests get, under a mutex because it runs on the caller's thread while
 * requests are served on the queue.
 */
#include "src/capture/internet/testing/rendezvous_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>

#include "src/base/dispatch_queue.h"
#include "src/capture/internet/testing/loopback_listener.h"

namespace corvel::capture::testing {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
}  // namespace

struct RendezvousServer::Impl : std::enable_shared_from_this<RendezvousServer::Impl> {
  base::DispatchQueue queue{"rendezvous-server"};
  tcp::acceptor acceptor{queue.context()};
  std::uint16_t port = 0;
  std::mutex mutex;
  int status = 200;
  std::string body = R"({"iceServers":[],"relay":false,"warn":false})";
  double delay = 0;
  std::atomic<int> count{0};

  // Everything one request needs, kept alive by the handlers that hold it, since the pending read,
  // timer and write refer to its members.
  struct Exchange {
    explicit Exchange(tcp::socket s, asio::io_context& io) : stream(std::move(s)), timer(io) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
    asio::steady_timer timer;
  };

  void listen() {
    queue.sync([&] { port = listenOnLoopback(acceptor); });
    accept();
  }

  void accept() {
    auto self = shared_from_this();
    acceptor.async_accept([self](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto x = std::make_shared<Exchange>(std::move(socket), self->queue.context());
      http::async_read(x->stream, x->buffer, x->request, [self, x](beast::error_code ec, std::size_t) {
        if (ec) return;
        // Counted before the path check and the delay, so requests() includes 404s and goes up
        // while an answer is still held back.
        ++self->count;
        int status;
        std::string body;
        double delay;
        {
          std::lock_guard lock(self->mutex);
          status = self->status;
          body = self->body;
          delay = self->delay;
        }
        // The target must match exactly; with a query string after it the reply is a 404 with an
        // empty object.
        const bool ours = x->request.method() == http::verb::post && x->request.target() == "/api/ice";
        x->response.version(11);
        x->response.result(ours ? status : 404);
        x->response.set(http::field::content_type, "application/json");
        x->response.body() = ours ? body : "{}";
        // Sets Content-Length from the body, so it must come after the body is filled in.
        x->response.prepare_payload();
        // Fractions of a millisecond are cut off: 0.25 waits 250 ms, 0.0004 waits 0.
        x->timer.expires_after(std::chrono::milliseconds(static_cast<int>(delay * 1000)));
        x->timer.async_wait([x](beast::error_code) {
          http::async_write(x->stream, x->response, [x](beast::error_code, std::size_t) {
            beast::error_code ignored;
            x->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          });
        });
      });
      self->accept();
    });
  }
};

RendezvousServer::RendezvousServer() : impl_(std::make_shared<Impl>()) { impl_->listen(); }

RendezvousServer::~RendezvousServer() {
  impl_->queue.sync([impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

std::string RendezvousServer::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/api/ice";
}

// Stays in force until the next call; a request already read keeps the answer it copied.
void RendezvousServer::answer(int status, std::string body, double delaySeconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->status = status;
  impl_->body = std::move(body);
  impl_->delay = delaySeconds;
}

int RendezvousServer::requests() const { return impl_->count; }

// The arguments are pasted in as they are, so they must need no JSON escaping.
std::string RendezvousServer::turnAnswer(const std::string& turnUrl, const std::string& user,
                                         const std::string& password, bool relay) {
  return R"({"iceServers":[{"urls":[")" + turnUrl + R"("],"username":")" + user + R"(","credential":")" + password +
         R"("}],"relay":)" + (relay ? "true" : "false") + R"(,"usedGB":3,"warn":false})";
}

}  // namespace corvel::capture::testing
