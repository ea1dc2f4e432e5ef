// The two roles of the passcode exchange and what they yield.
//
// A viewer proves it knows the room's passcode (six digits, or empty for a room
// without one) without sending it, and both ends come away with the same
// SessionKey. The proof is bound to the passcode, the room and the channel
// (ChannelBinding): a wrong passcode and a channel whose two ends see different
// bindings fail alike, at the viewer's check of the host's tag.
//
//   viewer: ViewerExchange(passcode, room, binding) -> start (sent as pakeStart)
//   host:   HostExchange::answer(start, passcode, binding) -> reply, expected, key
//   viewer: finish(reply) -> confirm (sent as pakeConfirm), key
//   host:   HostExchange::confirms(confirm, expected)
//
// A knock over the internet runs the same exchange with the viewer's tag
// first: the host's challenge carries its share alone, which tells nothing
// of the passcode, so a stranger learns something only from a host's
// verdict on a tag it sent, one guess each, which the host counts as any
// other. The knock's exchange is bound to the viewer's knock key
// (knockBinding): a tag proves the key that signed the knock and no other.
//
//   viewer: ViewerExchange(passcode, room, knockBinding(key)) -> start (in the knock)
//   host:   HostExchange::answer(...) -> reply.share (the challenge), expected
//   viewer: proveFirst(share) -> tag (the proof)
//
// Plain values owned by the link client's or link server's serial queue. Every
// failure is a none result; nothing throws or logs. The viewer's scalar, the
// shared point and the intermediate key are wiped when their holders go.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/core/link/channel_binding.h"
#include "src/core/link/pake_messages.h"
#include "src/link_crypto/secret_bytes.h"

namespace corvel::crypto {

// What a finished exchange yields; the signal seals derive their keys from isk.
struct SessionKey {
  SecretBytes isk;  // 64 bytes
  Bytes sid;        // 16 bytes, the viewer's session id

  bool operator==(const SessionKey&) const = default;
};

class PasscodeCheck {
 public:
  PasscodeCheck() = delete;

  static constexpr std::int64_t protocolVersion = core::linkProtocolVersion;
  static constexpr std::string_view label = "corvel-v4";
  static constexpr std::size_t sidLength = 16;

  static Bytes channelIdentifier(std::string_view room, const core::ChannelBinding& binding);
  static Bytes randomSid();
  // What a knock's exchange is bound to: the knock's public key.
  static core::ChannelBinding knockBinding(ByteView knockKey);
};

class ViewerExchange {
 public:
  // sid and scalar are left out by the program; fixed values repeat an exchange.
  ViewerExchange(std::string_view passcode, std::string_view room, const core::ChannelBinding& binding,
                 std::optional<Bytes> sid = std::nullopt, std::optional<SecretBytes> scalar = std::nullopt);

  const core::PakeStart& start() const { return start_; }

  struct Finish {
    Bytes confirm;
    SessionKey key;
  };
  // None when the host's share is unusable or its tag does not match.
  std::optional<Finish> finish(const core::PakeReply& reply) const;
  // The viewer's tag for a host's share, before the host has shown it knows
  // the passcode; none when the share is unusable.
  std::optional<Bytes> proveFirst(ByteView hostShare) const;

 private:
  core::PakeStart start_;
  SecretBytes scalar_;
};

class HostExchange {
 public:
  HostExchange() = delete;

  struct Answer {
    core::PakeReply reply;
    Bytes expected;  // the viewer's tag the host waits for
    SessionKey key;
  };
  // None for a sid that is not 16 bytes or an unusable share.
  static std::optional<Answer> answer(const core::PakeStart& start, std::string_view passcode,
                                      const core::ChannelBinding& binding,
                                      std::optional<SecretBytes> scalar = std::nullopt);
  // The received tag first: an empty tag never confirms.
  static bool confirms(ByteView tag, ByteView expected);
};

}  // namespace corvel::crypto
