// A raw link client for the hostile-client tests: bytes out, link messages
// in (undecodable bytes are counted and dropped), and whether the host closed.
#pragma once

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/core/link/link_frame.h"
#include "src/core/link/link_message.h"
#include "src/platform/net/tcp_connection.h"

namespace corvel::capture::testing {

using M = core::LinkMessage;

// Test threads call the public methods while the connection's callbacks fill the state below.
// Those callbacks take mutex_ and notify changed_, and each wait method sleeps on changed_ until
// its condition holds or its time is up.
class RawClient {
 public:
  RawClient(base::DispatchQueue& queue, std::uint16_t port)
      : queue_(queue), connection_(std::make_unique<platform::TcpConnection>(platform::NetEndpoint{"127.0.0.1", port})) {
    // The handler is set before start(), so no state change can go unnoticed, and the first read()
    // is issued from the same block on queue_.
    queue_.sync([this] {
      connection_->setStateHandler([this](platform::TcpConnection::State s, auto) {
        std::lock_guard lock(mutex_);
        if (s == platform::TcpConnection::State::ready) ready_ = true;
        if (s == platform::TcpConnection::State::failed) closed_ = true;
        changed_.notify_all();
      });
      connection_->start(queue_);
      read();
    });
  }
  ~RawClient() {
    // Resetting on queue_ keeps this in order with the other uses of connection_ there; a queued
    // read then finds it null and stops.
    queue_.sync([this] { connection_.reset(); });
  }

  void send(core::Bytes bytes) {
    queue_.sync([&] { connection_->send(platform::share(std::move(bytes)), [](auto) {}); });
  }
  void send(const M& message) { send(core::Framing::encode(message)); }

  bool waitClosed(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_; });
  }
  bool waitReady() {
    std::unique_lock lock(mutex_);
    // A failed connection ends the wait early and gives false. ready_ is never cleared, so a
    // connection that was ready and has since closed still gives true.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_ || closed_; }) && ready_;
  }
  std::optional<M> waitMessage(M::Kind kind, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    return waitFor({kind}, timeout);
  }
  // The first message of any of these kinds; none when the host closed first
  // or the time ran out.
  std::optional<M> waitFor(std::initializer_list<M::Kind> kinds, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<M> found;
    // Stored messages are scanned before closed_ is looked at, so one that arrived ahead of the
    // close is still returned. Nothing is consumed: a second call for the same kind returns the
    // same message.
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& m : messages_) {
        if (std::find(kinds.begin(), kinds.end(), m.kind()) != kinds.end()) {
          found = m;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  std::vector<M> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Every byte read so far, whether or not it made a link message.
  std::size_t received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void read() {
    connection_->receive(65'536, [this](core::Bytes bytes, bool complete, std::optional<std::error_code> error) {
      std::lock_guard lock(mutex_);
      received_ += bytes.size();
      // If feed() throws, nothing from this chunk is stored, but the reading goes on, so a later
      // close is still noticed.
      try {
        for (auto& m : decoder_.feed(bytes)) messages_.push_back(std::move(m));
      } catch (const std::exception&) {
      }
      if (complete || error) {
        closed_ = true;
      } else {
        // The next receive is queued rather than started here, where mutex_ is still held.
        queue_.async([this] {
          if (connection_) read();
        });
      }
      changed_.notify_all();
    });
  }

  base::DispatchQueue& queue_;
  std::unique_ptr<platform::TcpConnection> connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  core::FrameDecoder decoder_;
  std::vector<M> messages_;
  std::size_t received_ = 0;
  bool ready_ = false;
  bool closed_ = false;
};

}  // namespace corvel::capture::testing
