// A blocking link client that connects from a chosen loopback address
// (127.0.0.2, 127.0.0.3, …), so one test can play strangers on several
// machines of the network. Bytes out, link messages in (or, for a video
// connection, whose media packets are not link frames, bytes counted).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "src/core/link/link_frame.h"
#include "src/core/link/link_message.h"

namespace corvel::capture::testing {

// A blocking TCP connection from `source` to the host's `port` on
// 127.0.0.1; with `receiveBytes`, that receive buffer (set before the
// connection, as the window it offers depends on it). The descriptor, or -1
// when it cannot be made.
inline int connectFrom(const std::string& source, std::uint16_t port, int receiveBytes = 0) {
  // An IPv6 source reaches the host at the IPv6 loopback address.
  const bool v6 = source.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBytes > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
  // One family's address of `text` at `at`, as bind and connect take it.
  const auto address = [v6](const char* text, std::uint16_t at) {
    sockaddr_storage out{};
    if (v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(at);
      inet_pton(AF_INET6, text, &in6->sin6_addr);
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&out);
      in4->sin_family = AF_INET;
      in4->sin_port = htons(at);
      inet_pton(AF_INET, text, &in4->sin_addr);
    }
    return out;
  };
  const socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const auto from = address(source.c_str(), 0);
  const auto to = address(v6 ? "::1" : "127.0.0.1", port);
  const bool made = ::bind(fd, reinterpret_cast<const sockaddr*>(&from), length) == 0 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0;
  if (!made) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SourceClient {
 public:
  using M = core::LinkMessage;

  // `media`: what comes is counted, not read as link messages.
  SourceClient(const std::string& source, std::uint16_t port, bool media = false)
      : fd_(connectFrom(source, port)), media_(media), closed_(fd_ < 0) {}
  ~SourceClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  SourceClient(const SourceClient&) = delete;
  SourceClient& operator=(const SourceClient&) = delete;

  void send(const M& message) { send(core::Framing::encode(message)); }
  void send(const core::Bytes& bytes) {
    std::size_t at = 0;
    while (!closed_ && at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) closed_ = true;
      else at += static_cast<std::size_t>(n);
    }
  }

  // The first message not taken yet of any of these kinds; none when the
  // host closed first or the time ran out.
  std::optional<M> next(std::initializer_list<M::Kind> kinds, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      for (std::size_t i = 0; i < messages_.size(); ++i) {
        if (taken_[i] || std::find(kinds.begin(), kinds.end(), messages_[i].kind()) == kinds.end()) continue;
        taken_[i] = true;
        return messages_[i];
      }
      if (!read(end)) return std::nullopt;
    }
  }
  // Whether the host has closed the connection (waiting up to `timeout`).
  bool closed(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (read(end)) {
    }
    return closed_;
  }
  const std::vector<M>& messages() const { return messages_; }
  // The socket, for what the kernel can say of it (TCP_INFO).
  int descriptor() const { return fd_; }
  // Every byte read so far.
  std::size_t received() const { return received_; }

 private:
  int fd_ = -1;
  bool media_ = false;
  bool closed_ = false;
  std::size_t received_ = 0;
  core::FrameDecoder decoder_;
  std::vector<M> messages_;
  std::vector<bool> taken_;

  // Reads what arrives before `end` (at least what has arrived already);
  // false once closed or out of time.
  bool read(std::chrono::steady_clock::time_point end) {
    if (closed_) return false;
    const auto left = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::chrono::steady_clock::now() < end;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_ += static_cast<std::size_t>(n);
    if (media_) return true;
    try {
      for (auto& m : decoder_.feed(core::ByteView(buffer, static_cast<std::size_t>(n)))) {
        messages_.push_back(std::move(m));
        taken_.push_back(false);
      }
    } catch (const std::exception&) {
      closed_ = true;
      return false;
    }
    return true;
  }
};

}  // namespace corvel::capture::testing
