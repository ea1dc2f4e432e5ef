// The viewer's pacing records of a past-session stream: how often its play
// controls go out and which play states still answer them (PlayRequests),
// its estimate of the host's playhead, used to place and drop past sound
// (PastPlayhead), and how much sound may wait for playout (SoundBacklog).
//
// Plain values with no clock of their own: times are seconds on the monotonic
// clock, passed in. The link client keeps the first two on its queue, the
// sound player the backlog under its lock. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>

#include "src/core/link/past_playback.h"

namespace corvel::core {

class PlayRequests {
 public:
  explicit PlayRequests(double interval) : interval_(interval) {}

  // The control to send now, numbered, or none when it is held for later. A
  // held seek survives a later request without a position.
  std::optional<PlayControl> want(std::optional<double> position, bool playing, double rate, double now);
  // When the held control may go; none when nothing is held.
  std::optional<double> due() const;
  std::optional<PlayControl> flush(double now);
  // Whether a play state answers the latest control (older answers are stale).
  bool accepts(const PlayState& state) const;
  // A new stream: nothing held, the next control goes at once. Ids keep rising.
  void reset();

  std::int64_t lastSent() const { return lastSent_; }

 private:
  double interval_;
  std::optional<double> lastSentAt_;
  std::optional<PlayControl> held_;
  bool fresh_ = true;
  std::int64_t lastSent_ = 0;
};

struct PastPlayhead {
  double anchor = 0;  // position at anchorAt
  double anchorAt = 0;
  double rate = 1.0;
  bool playing = false;
  double duration = 0;  // 0 until a play state gave one
  std::optional<std::int64_t> stateID;

  double position(double now) const;
  void received(const PlayState& state, double now);
  // A present position that is not finite is ignored whole.
  void asked(std::optional<double> position, bool playing, double rate, double now);
  // Whether sound of this generation at `mediaTime` lags the playhead by more
  // than 0.7 s of playback; sound of another generation is never stale.
  bool isStale(std::uint32_t generation, double mediaTime, double now) const;

  friend bool operator==(const PastPlayhead&, const PastPlayhead&) = default;
};

struct SoundBacklog {
  double lead = 0;      // seconds to queue before playout starts
  double maxAhead = 0;  // most seconds to hold queued (may be passed by one buffer)
  double queued = 0;

  explicit SoundBacklog(double lead) : SoundBacklog(lead, lead + 1) {}
  SoundBacklog(double lead, double maxAhead) : lead(lead), maxAhead(maxAhead) {}

  // Whether to queue a buffer of these seconds; the caller drops it otherwise.
  bool admit(double seconds);
  void played(double seconds);
  bool canStart() const { return queued >= lead; }
  void reset() { queued = 0; }

  friend bool operator==(const SoundBacklog&, const SoundBacklog&) = default;
};

}  // namespace corvel::core
