/*
 * Listens on a port and turns accepted sockets into TcpConnections for its owner. The constructor
 * binds and listens, so a port that cannot be had throws there; start() gives the descriptor to an
 * acceptor on the owner's queue, reports ready and begins a loop with one accept pending at a
 * time. The accept and timer callbacks hold the shared state weakly and check its cancelled flag,
 * so a listener that was dropped or cancelled hands over nothing more. Handlers are set before
 * start(), and the queue must outlive the listener.
 */
#include "src/platform/net/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>

#include "src/platform/net/tcp_connection_impl.h"

namespace corvel::platform {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TcpListener::Impl : std::enable_shared_from_this<TcpListener::Impl> {
  int fd = -1;
  std::uint16_t boundPort = 0;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> pause;
  base::DispatchQueue* queue = nullptr;
  StateHandler stateHandler;
  ConnectionHandler connectionHandler;
  bool v6 = false;  // the socket is IPv6's, taking IPv4 as well
  bool ready = false;
  bool cancelled = false;

  void acceptNext() {
    if (cancelled) return;
    std::weak_ptr<Impl> weak = shared_from_this();
    acceptor->async_accept([weak](const boost::system::error_code& ec, tcp::socket socket) {
      auto self = weak.lock();
      if (!self || self->cancelled) return;
      if (ec) {
        // Closing the acceptor ends the pending accept this way; another try would only fail on
        // the closed socket.
        if (ec == asio::error::operation_aborted) return;
        // Out of descriptors or a connection reset before it was taken:
        // keep listening, after a breath so the loop does not spin.
        self->pause.emplace(self->queue->context(), std::chrono::milliseconds(50));
        self->pause->async_wait([weak](const boost::system::error_code& e) {
          if (auto self = weak.lock(); self && !e) self->acceptNext();
        });
        return;
      }
      auto impl = std::make_shared<TcpConnection::Impl>();
      impl->accepted = true;
      boost::system::error_code ignored;
      const auto remote = socket.remote_endpoint(ignored);
      auto address = remote.address();
      // An IPv4 viewer is known by its IPv4 address, whichever socket took it.
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      }
      impl->endpoint = NetEndpoint{address.to_string(ignored), remote.port()};
      impl->socket.emplace(std::move(socket));
      if (self->connectionHandler) {
        self->connectionHandler(std::unique_ptr<TcpConnection>(new TcpConnection(std::move(impl))));
      }
      // The handler may have called cancel(); acceptNext() looks at the flag again before it
      // touches the acceptor.
      self->acceptNext();
    });
  }
};

namespace {

// A socket bound to `port` on every address of one family, listening; the
// IPv6 one takes IPv4 connections as well (as mapped addresses). -1 with
// errno set when it cannot be had.
int listenOn(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound;
  if (family == AF_INET6) {
    // Set outright, and before bind(), since the system's default may make an IPv6 socket refuse
    // IPv4.
    const int both = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // close() may change errno, and the constructor picks its fallback by it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

TcpListener::TcpListener(std::uint16_t port) : impl_(std::make_shared<Impl>()) {
  // Viewers find the host by whichever address their network gives it, an
  // IPv6 one as often as not; a machine without IPv6 gets IPv4 alone.
  int fd = listenOn(AF_INET6, port);
  impl_->v6 = fd >= 0;
  // A port in use or forbidden is an error, not a reason to try IPv4: that might bind and leave
  // the IPv6 side of the port to another process. A failure such as EAFNOSUPPORT does fall back.
  if (fd < 0 && errno != EADDRINUSE && errno != EACCES) fd = listenOn(AF_INET, port);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "listen");
  // Port 0 lets the kernel choose, so the real number has to be read back: asked for 0 and given
  // 40123, boundPort becomes 40123.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  impl_->fd = fd;
  impl_->boundPort = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                                   : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

TcpListener::~TcpListener() {
  if (impl_->cancelled) return;  // cancel() closed everything already
  impl_->cancelled = true;
  impl_->stateHandler = nullptr;
  impl_->connectionHandler = nullptr;
  if (impl_->queue && !impl_->queue->isCurrent()) {
    // The acceptor works on the queue's loop, so it is closed there; the copy keeps it alive until
    // that runs.
    auto impl = impl_;
    asio::post(impl_->queue->context(), [impl] {
      boost::system::error_code ignored;
      if (impl->acceptor) impl->acceptor->close(ignored);
      if (impl->pause) impl->pause->cancel();
    });
    return;
  }
  boost::system::error_code ignored;
  if (impl_->acceptor) impl_->acceptor->close(ignored);
  if (impl_->pause) impl_->pause->cancel();
  // Without start() no acceptor has the descriptor, so it is closed by hand. Once an acceptor has
  // closed it, closing the same number again could hit a descriptor opened since.
  if (!impl_->acceptor && impl_->fd >= 0) ::close(impl_->fd);
}

void TcpListener::setStateHandler(StateHandler handler) { impl_->stateHandler = std::move(handler); }
void TcpListener::setNewConnectionHandler(ConnectionHandler handler) {
  impl_->connectionHandler = std::move(handler);
}

void TcpListener::start(base::DispatchQueue& queue) {
  impl_->queue = &queue;
  impl_->acceptor.emplace(queue.context());
  boost::system::error_code ec;
  impl_->acceptor->assign(impl_->v6 ? tcp::v6() : tcp::v4(), impl_->fd, ec);
  std::weak_ptr<Impl> weak = impl_;
  asio::post(queue.context(), [weak, ec] {
    auto self = weak.lock();
    if (!self || self->cancelled) return;
    if (ec) {
      if (self->stateHandler) self->stateHandler(State::failed, std::error_code(ec.value(), std::system_category()));
      return;
    }
    // Set before the handler runs, so that port() answers from inside it.
    self->ready = true;
    if (self->stateHandler) self->stateHandler(State::ready, std::nullopt);
    self->acceptNext();
  });
}

// Unlike the destructor, this keeps the state handler and posts a cancelled report, which is lost
// if the listener is destroyed before it runs. A listener that was not started has no queue and
// reports nothing.
void TcpListener::cancel() {
  if (impl_->cancelled) return;
  impl_->cancelled = true;
  impl_->ready = false;
  boost::system::error_code ignored;
  if (impl_->acceptor) impl_->acceptor->close(ignored);
  if (impl_->pause) impl_->pause->cancel();
  if (!impl_->acceptor && impl_->fd >= 0) {
    ::close(impl_->fd);
    impl_->fd = -1;
  }
  if (!impl_->queue) return;
  std::weak_ptr<Impl> weak = impl_;
  asio::post(impl_->queue->context(), [weak] {
    if (auto self = weak.lock(); self && self->stateHandler) self->stateHandler(State::cancelled, std::nullopt);
  });
}

std::optional<std::uint16_t> TcpListener::port() const {
  if (!impl_->ready) return std::nullopt;
  return impl_->boundPort;
}

}  // namespace corvel::platform
