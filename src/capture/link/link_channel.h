// The one byte channel between the recording machine and one viewer.
//
// Everything above it (link frames, the passcode exchange, the host's
// LinkHost and the viewer's LinkClient) sees only this interface, so one host
// serves viewers on the same network (NWLinkChannel, over TCP) and over the
// internet (a data channel) alike. The owner calls start() once with its
// serial queue; every event and every send completion then runs on that
// queue, and the owner calls send() and close() only from there. Events
// arrive in order: ready, then data (bytes in stream order, cut anywhere),
// and at most one of failed or closed, after which nothing more comes.
// close() may be called more than once. Implementations are shared objects:
// owners may hold a channel weakly.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "src/base/dispatch_queue.h"
#include "src/core/link/bytes.h"
#include "src/core/link/channel_binding.h"
#include "src/platform/net/net_endpoint.h"
#include "src/platform/net/tcp_connection.h"

namespace corvel::capture {

struct LinkChannelEvent {
  enum class Kind { data, failed, ready, closed };
  Kind kind = Kind::ready;
  core::Bytes data;      // data only
  std::error_code error;  // failed only
  // Data only: when the last of these bytes reached this machine, where the
  // transport can tell; a queue that comes late to read them does not move it.
  std::optional<std::chrono::steady_clock::time_point> arrivedAt;
  // Data only: bytes that had reached this machine too and still wait to be
  // read (a read takes at most so much), where the transport can tell.
  std::size_t waiting = 0;

  static LinkChannelEvent ready() { return {Kind::ready, {}, {}, {}, 0}; }
  static LinkChannelEvent closed() { return {Kind::closed, {}, {}, {}, 0}; }
  static LinkChannelEvent failed(std::error_code error) { return {Kind::failed, {}, error, {}, 0}; }
  static LinkChannelEvent bytes(core::Bytes data,
                                std::optional<std::chrono::steady_clock::time_point> arrivedAt = std::nullopt,
                                std::size_t waiting = 0) {
    return {Kind::data, std::move(data), {}, arrivedAt, waiting};
  }
};

class LinkChannel {
 public:
  using Events = std::function<void(LinkChannelEvent)>;
  using Done = std::function<void(std::optional<std::error_code>)>;

  virtual ~LinkChannel() = default;

  virtual void start(base::DispatchQueue& queue, Events events) = 0;
  // `done` runs once on the channel's queue: no error once the bytes were
  // taken by the transport, or the transport's error.
  virtual void send(platform::SharedBytes data, Done done) = 0;
  virtual void close() = 0;
  // What the passcode exchange binds to; none while the transport cannot say.
  virtual std::optional<core::ChannelBinding> binding() const = 0;
  // The peer's network address when the transport has one: the host bounds
  // the connections that are not yet admitted per address.
  virtual std::optional<std::string> peerAddress() const { return std::nullopt; }
  // For a stream that must stay live: the transport keeps at most about
  // `bytes` it has taken but not sent, so sends wait instead and their owner
  // chooses what to drop; a lossy path's retransmissions keep a steady
  // pace. Transports without such a buffer ignore it.
  virtual void limitUnsent(int /*bytes*/) {}
  // For the same streams: a lost segment is sent again within `seconds` (at
  // least a second), its timeouts doubling no further. Transports without
  // such timeouts ignore it. Whether the limit holds: false where the
  // transport cannot set it (a kernel before 6.15 refuses it).
  virtual bool limitRetransmitWait(double /*seconds*/) { return false; }
  // For the same streams on a long path: the transport's window, while the
  // path loses next to nothing, stays over the `segments` the stream keeps
  // in flight, rather than draining now and then to measure the path.
  // Whether it does: false where the transport cannot hold it so.
  virtual bool keepWindowOver(std::uint32_t /*segments*/) { return false; }
  // Lets such a window drain again, as the path proved lossy after all:
  // whether it does.
  virtual bool letWindowDrain() { return false; }
  // What the transport knows of its path and of how the peer reads, for a
  // stream judged by what its path allows; none where it cannot say.
  virtual std::optional<platform::TcpConnection::Path> path() const { return std::nullopt; }

  // How long a lost segment may wait to be sent again on `path`. A path
  // that carried nothing for a while (a viewer's wireless dropping out) and
  // comes back must carry the stream again at once: with waits that double,
  // the next try can come as long after its return as the outage lasted. A
  // lossy path's retransmissions are lost in turn, and doubling waits stop
  // its stream for seconds. Longer than the round trip, so what is only on
  // its way is not sent again.
  static double retransmitWaitFor(const platform::TcpConnection::Path& path) { return 2 * path.roundTrip + 0.2; }

  // Bounds this transport's retransmission waits by its path as it is now:
  // whether the bound holds; none where the transport cannot say its path.
  std::optional<bool> boundRetransmitWait() {
    const auto now = path();
    if (!now) return std::nullopt;
    return limitRetransmitWait(retransmitWaitFor(*now));
  }
};

}  // namespace corvel::capture
