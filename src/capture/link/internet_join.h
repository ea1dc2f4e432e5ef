// What the viewer's link client needs of the internet transport's join:
// a running attempt to reach a room's host over the internet that yields a
// session channel (or says why not), takes the key of a finished passcode
// exchange, turns a host down, and hands on the host's decoded picture and
// past-session sound. The internet transport provides it; until then the
// link client reaches hosts on the same network only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "src/capture/link/link_channel.h"
#include "src/capture/link/pixel_buffer.h"
#include "src/core/link/link_records.h"
#include "src/core/link/past_playback.h"
#include "src/link_crypto/passcode_exchange.h"

namespace corvel::capture {

struct InternetJoinError {
  enum class Kind { refused, noAnswer, relayOff, hostMayBeOld };
  Kind kind = Kind::noAnswer;
  core::RefuseReason reason = core::RefuseReason::full;  // refused only
  friend bool operator==(const InternetJoinError& a, const InternetJoinError& b) {
    return a.kind == b.kind && (a.kind != Kind::refused || a.reason == b.reason);
  }
};

class InternetJoin {
 public:
  using Result = std::variant<std::shared_ptr<LinkChannel>, InternetJoinError>;
  virtual ~InternetJoin() = default;
  virtual void start(std::function<void(Result)> ready) = 0;
  virtual void accept(const crypto::SessionKey& key) = 0;
  virtual void reject(std::optional<core::RefuseReason> reason) = 0;
  virtual void close() = 0;
  std::function<void(SharedPixelBuffer)> onFrame;
  std::function<void(core::Bytes)> onPlaybackAudio;
  // The passcode the viewer brings, set before start: its knocks prove it,
  // so the host gives them places no stranger's knock can take. None or
  // empty: the knocks prove nothing.
  std::optional<std::string> passcode;
};

// Past-session sound back into samples (24 kHz mono). The PCM form is the
// live sound packet; Opus comes with the past-stream service.
class PastAudioDecoder {
 public:
  virtual ~PastAudioDecoder() = default;
  virtual std::vector<float> decode(const core::PastAudioFrame& frame) = 0;
};

}  // namespace corvel::capture
