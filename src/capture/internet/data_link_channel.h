// The link channel of the internet path: the link protocol's bytes over the
// WebRTC data channel "session" of an internet peer. It exists before its
// data channel (the peer attaches it when it opens or arrives) and keeps
// every event until started; it turns the data channel's states into ready,
// closed and failed (each at most once, nothing after the final one); it
// cuts payloads into messages of at most 64 KiB and holds send completions
// back while 256 KiB or more wait in the data channel, so a sender that
// waits for its completions is paced by the network. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "src/capture/link/link_channel.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::capture {

// The failures of an internet link channel; message() is the reason.
const std::error_category& dataLinkCategory();
enum class DataLinkFailure {
  closedBeforeOpen = 1,  // "The session channel closed before it opened."
  refused,               // "The session channel wouldn't take the bytes."
  notOpen,               // "The session channel isn't open."
  ended,                 // "The session channel ended."
  connectionFailed,      // "The internet connection failed."
};
std::error_code make_error_code(DataLinkFailure failure);

class DataLinkChannel final : public LinkChannel, public std::enable_shared_from_this<DataLinkChannel> {
 public:
  static constexpr const char* label = "session";
  static constexpr std::size_t messageSize = 65'536;
  static constexpr std::uint64_t highWater = 262'144;

  static std::shared_ptr<DataLinkChannel> make();

  void attach(std::shared_ptr<platform::RtcDataChannel> channel);

  void start(base::DispatchQueue& queue, Events events) override;
  void send(platform::SharedBytes data, Done done) override;
  void close() override;
  std::optional<core::ChannelBinding> binding() const override;

  void setBinding(core::ChannelBinding binding);
  void setTap(std::function<void(const core::Bytes&)> tap);
  // The peer's own ends: the connection failed, or the peer closed.
  void fail(DataLinkFailure failure);
  void closeHere();

 private:
  DataLinkChannel() = default;
  void stateChanged(platform::RtcDataChannelState state);
  void received(std::vector<std::uint8_t> bytes);
  void drainLocked();
  void deliverLocked(LinkChannelEvent event);
  void finishLocked(LinkChannelEvent event);
  void scheduleLocked(std::function<void()> work);
  std::shared_ptr<platform::RtcDataChannel> takeChannelLocked();

  mutable std::mutex lock_;
  std::mutex sendLock_;
  std::shared_ptr<platform::RtcDataChannel> channel_;
  base::DispatchQueue* queue_ = nullptr;
  Events events_;
  std::vector<LinkChannelEvent> early_;
  bool opened_ = false;
  bool finished_ = false;
  bool closedHere_ = false;
  std::vector<Done> waiting_;
  std::optional<core::ChannelBinding> binding_;
  std::function<void(const core::Bytes&)> tap_;
};

}  // namespace corvel::capture

template <>
struct std::is_error_code_enum<corvel::capture::DataLinkFailure> : std::true_type {};
