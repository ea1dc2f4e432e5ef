// One TCP connection without TLS, with the no-delay option on, driven from its
// owner's serial queue.
//
// The owner makes it (outgoing to an endpoint, or handed over by a
// TcpListener), sets a state handler and calls start(queue): from then on
// every state change and every receive and send completion runs on that
// queue, and the owner calls receive(), send() and cancel() only from there.
// States follow a simple road: preparing, then ready, then one of failed
// (with the error; a connection that cannot be made fails at once rather than
// waiting for the network) or cancelled (after cancel()). At most one receive
// is outstanding; sends are written whole and in order.
//
// Dropping the connection closes the socket; completions still queued for it
// are not delivered. Never blocks; never throws after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "src/base/dispatch_queue.h"
#include "src/platform/net/net_endpoint.h"

namespace corvel::platform {

class TcpConnection final {
 public:
  enum class State { setup, preparing, ready, waiting, failed, cancelled };
  using StateHandler = std::function<void(State, std::optional<std::error_code>)>;
  // Content (possibly empty), whether the peer ended its side, and an error.
  using ReceiveHandler = std::function<void(core::Bytes, bool isComplete, std::optional<std::error_code>)>;
  using SendDone = std::function<void(std::optional<std::error_code>)>;

  // An outgoing connection; nothing happens before start().
  explicit TcpConnection(NetEndpoint endpoint);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  void setStateHandler(StateHandler handler);
  void start(base::DispatchQueue& queue);
  // Asks for 1 to `maximum` bytes; the handler runs once.
  void receive(std::size_t maximum, ReceiveHandler handler);
  // Writes all of `data` after earlier sends; `done` runs once.
  void send(SharedBytes data, SendDone done);
  void cancel();
  // Keeps at most about `bytes` in the socket that the network has not taken
  // yet (TCP_NOTSENT_LOWAT): a send waits beyond it, so what its owner
  // queues behind stays its own to drop; and while few segments are in
  // flight, a lost one is sent again at a steady pace rather than after
  // timeouts that double (TCP_THIN_LINEAR_TIMEOUTS), and never after more
  // than limitRetransmitWait(1) allows however many are in flight. For
  // streams that must stay live.
  void limitUnsent(int bytes);
  // A lost segment is sent again after `seconds` at most (at least one), the
  // timeouts doubling no further (TCP_RTO_MAX_MS, where the kernel has it):
  // on a path that loses three packets in ten each way, retransmissions are
  // lost in turn and the doubling otherwise stops the stream for tens of
  // seconds at a time. Its owner keeps it above the path's round trip, or
  // segments merely on their way would be sent again. Whether the kernel
  // took it: one before 6.15 refuses it and keeps doubling its timeouts.
  bool limitRetransmitWait(double seconds);
  // Keeps the congestion window, while the path loses nothing, over the
  // `segments` a live stream holds in flight (its packets a second times
  // the round trip). BBR, where the system chose it, drains its window to
  // four segments for a round trip or more every ten seconds to measure the
  // path's shortest round trip: on a long path such a stream stops for that
  // long each time, and its owner drops what waits meanwhile. Such a
  // connection goes over to CUBIC, which shrinks its window only for a
  // loss (on a lossy path BBR carries more, so its owner asks only where
  // the path loses next to nothing). Whether the window is kept: false where
  // the kernel refuses CUBIC (only root sets one the system does not allow).
  bool keepWindowOver(std::uint32_t segments);
  // Gives a window kept so back to the congestion control it had before
  // (its owner found the path lossy after all, where BBR carries more).
  // Whether it went back: false where none was kept or the kernel refuses.
  bool letWindowDrain();

  // What the kernel has measured of the connection's path and of the peer's
  // reading (TCP_INFO), for a stream that must tell a slow or lossy path
  // from a peer that takes nothing. None before the connection is made, or
  // where the kernel does not say all of it.
  struct Path {
    double roundTrip = 0;           // seconds, smoothed
    int retransmits = 0;            // of the oldest unacknowledged segment, in a row
    std::uint32_t inFlight = 0;     // segments sent and not acknowledged yet
    std::uint64_t bytesTaken = 0;   // bytes the peer acknowledged, in all
    std::uint32_t peerWindow = 0;   // bytes the peer's last acknowledgement let us send
    std::uint32_t segment = 0;      // the largest segment sent on the path, in bytes
    double heldByPeer = 0;          // seconds in all that sending waited on the peer's window
    std::uint32_t congestionWindow = 0;  // segments the sender may have in flight now
    std::uint32_t unsent = 0;       // bytes in the socket the network has not taken yet
    std::uint32_t lost = 0;         // segments sent that the sender holds lost and not yet sent again
    std::uint32_t segmentsSent = 0;    // segments sent, in all, those sent again included
    std::uint32_t segmentsResent = 0;  // segments sent again, in all
    // ... of which the peer said it had them already (D-SACK): sent again
    // in vain, as a retransmission timeout shorter than a long path's first
    // round trips makes them, not lost.
    std::uint32_t segmentsResentInVain = 0;
    // Bytes a second the kernel spaces the connection's segments at; 0
    // where it sends a window at once. It paces for a congestion control
    // that asks it to (BBR), and goes on pacing a connection that once had
    // BBR; pacing by the fq queue discipline is not seen.
    std::uint64_t pacingRate = 0;
    friend bool operator==(const Path&, const Path&) = default;
  };
  std::optional<Path> path() const;

  // The peer's address: the endpoint given, or the accepted peer's.
  const NetEndpoint& remote() const;
  // Bytes that have reached this machine and wait to be received: a receive
  // takes at most its maximum, and what it left was here as it ran.
  std::size_t waiting() const;

  struct Impl;

 private:
  friend class TcpListener;
  explicit TcpConnection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvel::platform
