// The link channel over one plain TCP connection (no TLS, no-delay on), used
// on the same network by the viewer for its session connection and by the
// host for every accepted connection. Its binding is always the "lan" one.
//
// One receive of 1 to 65,536 bytes is outstanding at a time; each completed
// receive becomes one data event, and bytes that arrive with the end of the
// stream or with an error come before the terminal event. A connection that
// waits for the network is reported failed at once. A send error reaches only
// that send's completion; the channel ends through its own events. Lives on
// the queue given to start(); the connection's callbacks hold the channel
// weakly, so a dropped channel delivers nothing more.
#pragma once

#include <memory>

#include "src/capture/link/link_channel.h"
#include "src/platform/net/tcp_connection.h"

namespace corvel::capture {

class NWLinkChannel final : public LinkChannel, public std::enable_shared_from_this<NWLinkChannel> {
 public:
  static constexpr std::size_t maxReceive = 65'536;

  static std::shared_ptr<NWLinkChannel> make(std::unique_ptr<platform::TcpConnection> connection);
  // An outgoing channel to the endpoint.
  static std::shared_ptr<NWLinkChannel> connect(const platform::NetEndpoint& endpoint);

  void start(base::DispatchQueue& queue, Events events) override;
  void send(platform::SharedBytes data, Done done) override;
  void close() override;
  std::optional<core::ChannelBinding> binding() const override { return core::ChannelBinding::lan(); }
  std::optional<std::string> peerAddress() const override { return connection_->remote().host; }
  void limitUnsent(int bytes) override { connection_->limitUnsent(bytes); }
  bool limitRetransmitWait(double seconds) override { return connection_->limitRetransmitWait(seconds); }
  bool keepWindowOver(std::uint32_t segments) override { return connection_->keepWindowOver(segments); }
  bool letWindowDrain() override { return connection_->letWindowDrain(); }
  std::optional<platform::TcpConnection::Path> path() const override { return connection_->path(); }

  // Set before start() to keep the first receive from being armed.
  bool readingPaused = false;

 private:
  explicit NWLinkChannel(std::unique_ptr<platform::TcpConnection> connection)
      : connection_(std::move(connection)) {}
  void finish(LinkChannelEvent event);
  void receiveNext();

  std::unique_ptr<platform::TcpConnection> connection_;
  base::DispatchQueue* queue_ = nullptr;
  Events events_;
  bool isFinished_ = false;
  bool receivePending_ = false;
};

}  // namespace corvel::capture
