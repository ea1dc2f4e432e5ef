// The host's pacing records of past-session streams: how many streams may
// run (PlaybackSlots), at most one applied control per interval
// (SeekGate), a token bucket for a viewer's messages and for reader rebuilds
// (RateBudget), each stream's playhead (PlayClock), and the picture pace
// chosen from dropped frames (PlaybackPressure).
//
// Plain values with no clock of their own: every time-dependent operation
// takes the current time, seconds on the monotonic clock. The past-stream
// server keeps them on its own queue. Nothing here throws.
#pragma once

#include <optional>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/link/past_playback.h"

namespace corvel::core {

class PlaybackSlots {
 public:
  // Grants a slot (true also for an id that already holds one) unless the
  // cap for the recording state is reached.
  bool take(const base::Uuid& id, bool recording);
  void release(const base::Uuid& id);
  // The newest holders beyond the cap, which lose their slots, in order.
  std::vector<base::Uuid> shrink(bool recording);

  const std::vector<base::Uuid>& holders() const { return holders_; }

 private:
  std::vector<base::Uuid> holders_;  // oldest first
};

// At most one control takes effect per interval; the latest wins, and a held
// seek is kept when a later control without a position replaces it.
class SeekGate {
 public:
  explicit SeekGate(double interval) : interval_(interval) {}

  // The control to apply now, or none when it is held.
  std::optional<PlayControl> offer(const PlayControl& control, double now);
  // When the held control may go; none when nothing is held.
  std::optional<double> due() const;
  // The held control once it is due.
  std::optional<PlayControl> release(double now);

 private:
  double interval_;
  std::optional<double> lastApplied_;
  std::optional<PlayControl> held_;
};

// A token bucket that starts full; its rate is also its capacity.
class RateBudget {
 public:
  explicit RateBudget(int perSecond);

  bool take(double now);
  // The earliest time at which a take would be allowed.
  double nextAt(double now) const;

 private:
  double available(double now) const;

  double rate_;
  double tokens_;
  std::optional<double> at_;
};

// The host's playhead of one stream.
struct PlayClock {
  double duration = 0;
  double base = 0;   // position at `since`
  double since = 0;
  bool playing = false;
  double rate = 1.0;

  // A duration that is not finite or is negative counts as 0.
  explicit PlayClock(double duration);

  double position(double now) const;
  // A control whose position is present but not finite is ignored whole.
  void apply(const PlayControl& control, double now);
  // Pauses at the end, once, when a playing stream reaches it.
  bool endIfDone(double now);

  friend bool operator==(const PlayClock&, const PlayClock&) = default;
};

// Sustained dropping over 6 s holds the picture, any dropping reduces its
// rate, and each 10 quiet seconds restore one level.
class PlaybackPressure {
 public:
  // `skips`: frames dropped since the last check.
  PicturePace check(int skips, double now);
  PicturePace pace() const { return pace_; }

 private:
  PicturePace pace_ = PicturePace::full;
  std::vector<double> skipTimes_;
  double lastChange_ = 0;
};

}  // namespace corvel::core
