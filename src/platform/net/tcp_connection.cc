#include "src/platform/net/tcp_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "src/platform/net/tcp_connection_impl.h"
#include "src/platform/net/tcp_path.h"

namespace corvel::platform {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
std::error_code toStd(const boost::system::error_code& ec) { return std::error_code(ec.value(), std::system_category()); }
}  // namespace

void TcpConnection::Impl::setState(State next, std::optional<std::error_code> error) {
  if (state == next) return;
  if (state == State::cancelled || state == State::failed) {
    // A failed connection still reports its cancellation; nothing else follows an end.
    if (!(state == State::failed && next == State::cancelled)) return;
  }
  state = next;
  if (next == State::failed && !writing) {
    // Sends that waited for a connection that never came learn so now.
    auto waiting = std::move(writes);
    writes.clear();
    for (auto& w : waiting) {
      if (w.done) w.done(error.value_or(std::make_error_code(std::errc::not_connected)));
    }
  }
  // A copy: the handler may drop the connection that calls it.
  if (auto handler = stateHandler) handler(next, error);
}

void TcpConnection::Impl::closeSocket() {
  if (!socket) return;
  if (giveUpKept.load() && socket->is_open()) {
    const unsigned int kernels = 0;
    ::setsockopt(socket->native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &kernels, sizeof kernels);
  }
  boost::system::error_code ignored;
  socket->close(ignored);
}

void TcpConnection::Impl::connected() {
  boost::system::error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  setState(State::ready);
  writeNext();
  if (pendingReceive && !cancelled) {
    auto [maximum, handler] = std::move(*pendingReceive);
    pendingReceive.reset();
    read(maximum, std::move(handler));
  }
}

void TcpConnection::Impl::read(std::size_t maximum, ReceiveHandler handler) {
  auto buffer = std::make_shared<core::Bytes>(std::max<std::size_t>(maximum, 1));
  std::weak_ptr<Impl> weak = shared_from_this();
  socket->async_read_some(
      asio::buffer(*buffer), [weak, buffer, handler = std::move(handler)](const boost::system::error_code& ec,
                                                                           std::size_t n) {
        auto self = weak.lock();
        if (!self || self->cancelled) return;
        buffer->resize(n);
        if (ec == asio::error::eof) {
          handler(std::move(*buffer), true, std::nullopt);
        } else if (ec) {
          handler(std::move(*buffer), false, toStd(ec));
        } else {
          handler(std::move(*buffer), false, std::nullopt);
        }
      });
}

void TcpConnection::Impl::writeNext() {
  // Sends made before the connection is ready wait for it, in order.
  if (writing || writes.empty() || cancelled || state != State::ready) return;
  writing = true;
  SharedBytes data = writes.front().data;
  std::weak_ptr<Impl> weak = shared_from_this();
  asio::async_write(*socket, asio::buffer(*data), [weak, data](const boost::system::error_code& ec, std::size_t) {
    auto self = weak.lock();
    if (!self) return;
    self->writing = false;
    if (self->writes.empty()) return;
    SendDone done = std::move(self->writes.front().done);
    self->writes.pop_front();
    if (done) done(ec ? std::optional<std::error_code>(toStd(ec)) : std::nullopt);
    self->writeNext();
  });
}

TcpConnection::TcpConnection(NetEndpoint endpoint) : impl_(std::make_shared<Impl>()) {
  impl_->endpoint = std::move(endpoint);
}

TcpConnection::TcpConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpConnection::~TcpConnection() {
  if (!impl_) return;
  impl_->stateHandler = nullptr;
  if (impl_->cancelled) return;  // cancel() closed everything already
  impl_->cancelled = true;
  impl_->stateHandler = nullptr;
  if (impl_->queue && impl_->queue->isCurrent()) {
    impl_->closeSocket();
    if (impl_->resolver) impl_->resolver->cancel();
    return;
  }
  // Not on the owner's queue: close there, keeping the socket alive until then.
  if (impl_->queue) {
    auto impl = impl_;
    asio::post(impl_->queue->context(), [impl] {
      impl->closeSocket();
      if (impl->resolver) impl->resolver->cancel();
    });
  }
}

void TcpConnection::setStateHandler(StateHandler handler) { impl_->stateHandler = std::move(handler); }

void TcpConnection::start(base::DispatchQueue& queue) {
  auto& io = queue.context();
  impl_->queue = &queue;
  std::weak_ptr<Impl> weak = impl_;
  if (impl_->accepted) {
    if (&impl_->socket->get_executor().context() != &io) {
      // Move the accepted descriptor onto the owner's loop.
      boost::system::error_code ec;
      const auto protocol = impl_->socket->local_endpoint(ec).protocol();
      const int fd = impl_->socket->release(ec);
      impl_->socket.emplace(io);
      if (fd >= 0) impl_->socket->assign(protocol, fd, ec);
    }
    asio::post(io, [weak] {
      if (auto self = weak.lock(); self && !self->cancelled) {
        self->setState(State::preparing);
        self->connected();
      }
    });
    return;
  }
  impl_->socket.emplace(io);
  impl_->resolver.emplace(io);
  asio::post(io, [weak] {
    auto self = weak.lock();
    if (!self || self->cancelled) return;
    self->setState(State::preparing);
    self->resolver->async_resolve(
        self->endpoint.host, std::to_string(self->endpoint.port),
        asio::ip::resolver_base::numeric_service,
        [weak](const boost::system::error_code& ec, tcp::resolver::results_type results) {
          auto self = weak.lock();
          if (!self || self->cancelled) return;
          if (ec) {
            self->setState(State::failed, toStd(ec));
            return;
          }
          asio::async_connect(*self->socket, results,
                              [weak](const boost::system::error_code& ec, const tcp::endpoint&) {
                                auto self = weak.lock();
                                if (!self || self->cancelled) return;
                                if (ec) {
                                  self->setState(State::failed, toStd(ec));
                                  return;
                                }
                                self->connected();
                              });
        });
  });
}

void TcpConnection::receive(std::size_t maximum, ReceiveHandler handler) {
  if (impl_->cancelled || impl_->state == State::failed) return;
  if (impl_->state != State::ready) {
    impl_->pendingReceive.emplace(maximum, std::move(handler));
    return;
  }
  impl_->read(maximum, std::move(handler));
}

void TcpConnection::send(SharedBytes data, SendDone done) {
  if (impl_->cancelled || impl_->state == State::failed) {
    // Hand the error back on the queue, never inside the caller's call.
    if (done && impl_->queue) {
      asio::post(impl_->queue->context(), [done = std::move(done)] {
        done(std::make_error_code(std::errc::not_connected));
      });
    }
    return;
  }
  impl_->writes.push_back({std::move(data), std::move(done)});
  impl_->writeNext();
}

void TcpConnection::cancel() {
  if (impl_->cancelled) return;
  impl_->cancelled = true;
  impl_->closeSocket();
  if (impl_->resolver) impl_->resolver->cancel();
  // Outstanding sends learn of the end; they run after this call returns.
  auto writes = std::move(impl_->writes);
  impl_->writes.clear();
  if (!impl_->queue) return;
  std::weak_ptr<Impl> weak = impl_;
  asio::post(impl_->queue->context(), [weak, writes = std::move(writes)]() mutable {
    for (auto& w : writes) {
      if (w.done) w.done(std::make_error_code(std::errc::operation_canceled));
    }
    if (auto self = weak.lock()) self->setState(State::cancelled);
  });
}

const NetEndpoint& TcpConnection::remote() const { return impl_->endpoint; }

std::size_t TcpConnection::waiting() const {
  if (!impl_->socket || !impl_->socket->is_open()) return 0;
  boost::system::error_code ignored;
  return impl_->socket->available(ignored);
}

std::optional<TcpConnection::Path> TcpConnection::path() const {
  if (!impl_->socket || !impl_->socket->is_open() || impl_->state != State::ready) return std::nullopt;
  return readTcpPath(impl_->socket->native_handle(), impl_->pacedForGood.load());
}

// TCP_RTO_MAX_MS, which Debian 12's headers do not name yet.
constexpr int kTcpRtoMaxMs = 44;
// How long the kernel holds on to a connection whose segments go
// unacknowledged, at its default settings (15 retransmissions, waits
// doubling from 0.2 s to two minutes: about 925 s).
constexpr unsigned int kGiveUpSeconds = 925;

void TcpConnection::limitUnsent(int bytes) {
  if (!impl_->socket || !impl_->socket->is_open()) return;
  const int value = std::max(bytes, 1);
  ::setsockopt(impl_->socket->native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, sizeof value);
  // A live stream is thin (a few segments in flight): a lost segment is
  // sent again every retransmission timeout, not after timeouts that double
  // each time, so a lossy path's stall lasts a fraction of a second where it
  // would grow to tens of seconds.
  const int linear = 1;
  ::setsockopt(impl_->socket->native_handle(), IPPROTO_TCP, TCP_THIN_LINEAR_TIMEOUTS, &linear, sizeof linear);
  limitRetransmitWait(1);
}

bool TcpConnection::limitRetransmitWait(double seconds) {
  if (!impl_->socket || !impl_->socket->is_open()) return false;
  // The kernel takes a second to two minutes. Kernels before 6.15 refuse
  // the option and keep their doubling.
  const int ms = static_cast<int>(std::clamp(seconds, 1.0, 120.0) * 1000);
  if (::setsockopt(impl_->socket->native_handle(), IPPROTO_TCP, kTcpRtoMaxMs, &ms, sizeof ms) != 0) return false;
  // The kernel gives a connection up after a number of retransmissions
  // (tcp_retries2, 15), counted as time at the waits it would have used:
  // about 15 minutes when they double, but with waits of a second only
  // about 14 s, so a path that carries nothing for that long (an outage
  // the owner would ride out) would close the connection with no word.
  // The give-up stays where the doubling puts it; the owner judges a
  // silent peer by its own rule.
  const unsigned int giveUpMs = kGiveUpSeconds * 1000;
  if (::setsockopt(impl_->socket->native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &giveUpMs, sizeof giveUpMs) == 0) {
    impl_->giveUpKept = true;
  }
  return true;
}

bool TcpConnection::keepWindowOver(std::uint32_t segments) {
  if (!impl_->socket || !impl_->socket->is_open()) return false;
  const int fd = impl_->socket->native_handle();
  char control[16] = {};
  socklen_t length = sizeof control;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, control, &length) != 0) return false;
  // BBR's window while it probes the round trip (bbr_cwnd_min_target); any
  // other congestion control here shrinks its window only for a loss.
  constexpr std::uint32_t kProbeWindow = 4;
  if (!isBbr(std::string_view(control, ::strnlen(control, length))) || segments <= kProbeWindow) return true;
  constexpr std::string_view kCubic = "cubic";
  if (::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, kCubic.data(), static_cast<socklen_t>(kCubic.size())) != 0) {
    return false;
  }
  impl_->pacedForGood = true;
  impl_->controlBefore.assign(control, ::strnlen(control, length));
  return true;
}

bool TcpConnection::letWindowDrain() {
  if (impl_->controlBefore.empty() || !impl_->socket || !impl_->socket->is_open()) return false;
  const std::string& before = impl_->controlBefore;
  if (::setsockopt(impl_->socket->native_handle(), IPPROTO_TCP, TCP_CONGESTION, before.data(),
                   static_cast<socklen_t>(before.size())) != 0) {
    return false;
  }
  impl_->controlBefore.clear();
  return true;
}

}  // namespace corvel::platform
