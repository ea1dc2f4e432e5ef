/*
 * Turns the callbacks of one TCP connection into a single run of channel events that ends with at
 * most one closed or failed. The state handler and the receive loop can both notice the end, so
 * both report it through finish(), which lets the first through and drops the rest.
 */
#include "src/capture/link/nw_link_channel.h"

namespace corvel::capture {

using platform::TcpConnection;

std::shared_ptr<NWLinkChannel> NWLinkChannel::make(std::unique_ptr<TcpConnection> connection) {
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<NWLinkChannel>(new NWLinkChannel(std::move(connection)));
}

std::shared_ptr<NWLinkChannel> NWLinkChannel::connect(const platform::NetEndpoint& endpoint) {
  return make(std::make_unique<TcpConnection>(endpoint));
}

void NWLinkChannel::start(base::DispatchQueue& queue, Events events) {
  queue_ = &queue;
  events_ = std::move(events);
  std::weak_ptr<NWLinkChannel> weak = shared_from_this();
  connection_->setStateHandler([weak](TcpConnection::State state, std::optional<std::error_code> error) {
    auto self = weak.lock();
    if (!self) return;
    switch (state) {
      case TcpConnection::State::waiting:
      case TcpConnection::State::failed:
        // A waiting or failed state that carries no error is still reported as failed, with a
        // generic I/O error.
        self->finish(LinkChannelEvent::failed(error.value_or(std::make_error_code(std::errc::io_error))));
        break;
      case TcpConnection::State::ready:
        if (!self->isFinished_ && self->events_) self->events_(LinkChannelEvent::ready());
        break;
      case TcpConnection::State::cancelled:
        self->finish(LinkChannelEvent::closed());
        break;
      case TcpConnection::State::setup:
      case TcpConnection::State::preparing:
        break;
    }
  });
  connection_->start(queue);
  receiveNext();
}

void NWLinkChannel::receiveNext() {
  if (readingPaused || receivePending_ || isFinished_) return;
  receivePending_ = true;
  std::weak_ptr<NWLinkChannel> weak = shared_from_this();
  connection_->receive(maxReceive, [weak](core::Bytes content, bool complete, std::optional<std::error_code> error) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared first, or the receiveNext() below would return at its guard and reading would stop
    // after one receive.
    self->receivePending_ = false;
    if (!content.empty() && !self->isFinished_ && self->events_) {
      self->events_(LinkChannelEvent::bytes(std::move(content), std::nullopt, self->connection_->waiting()));
    }
    if (error) {
      self->finish(LinkChannelEvent::failed(*error));
    } else if (complete) {
      self->finish(LinkChannelEvent::closed());
    } else {
      self->receiveNext();
    }
  });
}

void NWLinkChannel::send(platform::SharedBytes data, Done done) { connection_->send(std::move(data), std::move(done)); }

// Emits nothing itself: the closed event comes from the cancelled state, and is dropped if the
// channel has already finished.
void NWLinkChannel::close() { connection_->cancel(); }

void NWLinkChannel::finish(LinkChannelEvent event) {
  if (isFinished_) return;
  isFinished_ = true;
  // Taking the handler out before calling it means a call back into the channel finds no handler
  // left, and whatever it captured is released on return.
  auto handler = std::move(events_);
  events_ = nullptr;
  if (handler) handler(std::move(event));
}

}  // namespace corvel::capture
