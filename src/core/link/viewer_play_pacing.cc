/*
 * Spaces out play controls, extrapolates the host's playhead between reports and bounds the queued
 * sound. A request either leaves at once through want() or replaces the held one, which flush()
 * releases once the time from due() has come. Each send takes the next number, and accepts()
 * measures returning play states against it.
 */
#include "src/core/link/viewer_play_pacing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "src/core/link/playback_rules.h"

namespace corvel::core {

std::optional<PlayControl> PlayRequests::want(std::optional<double> position, bool playing, double rate,
                                              double now) {
  // Must come before held_ is cleared or replaced: a held seek to 30 followed by a pause without a
  // position becomes one paused control at 30.
  if (held_ && !position) position = held_->position;
  if (!lastSentAt_ || interval_ <= now - *lastSentAt_) {
    lastSent_ += 1;
    lastSentAt_ = now;
    fresh_ = false;
    held_.reset();
    return PlayControl{lastSent_, position, playing, rate};
  }
  // The 0 is only a placeholder; flush() numbers the control when it goes out.
  held_ = PlayControl{0, position, playing, rate};
  return std::nullopt;
}

std::optional<double> PlayRequests::due() const {
  if (!held_ || !lastSentAt_) return std::nullopt;
  return *lastSentAt_ + interval_;
}

std::optional<PlayControl> PlayRequests::flush(double now) {
  if (!held_ || !lastSentAt_ || now < *lastSentAt_ + interval_) return std::nullopt;
  lastSent_ += 1;
  lastSentAt_ = now;
  fresh_ = false;
  PlayControl control = *std::exchange(held_, std::nullopt);
  control.id = lastSent_;
  return control;
}

bool PlayRequests::accepts(const PlayState& state) const {
  return state.id >= lastSent_ || (fresh_ && state.id == 0);
}

void PlayRequests::reset() {
  held_.reset();
  lastSentAt_.reset();
  fresh_ = true;
}

double PastPlayhead::position(double now) const {
  if (!playing) return anchor;
  const double p = anchor + rate * std::max(0.0, now - anchorAt);
  return duration > 0 ? std::min(p, std::max(anchor, duration)) : p;
}

void PastPlayhead::received(const PlayState& state, double now) {
  if (state.duration > 0) duration = state.duration;
  anchor = std::max(state.position, 0.0);
  anchorAt = now;
  rate = state.rate;
  playing = state.playing && !state.ended;
  stateID = state.id;
}

void PastPlayhead::asked(std::optional<double> position, bool playingNow, double rateNow, double now) {
  if (position && !std::isfinite(*position)) return;
  // Read before the anchor fields change, so time already played counts at the old rate.
  double target = position ? *position : this->position(now);
  if (duration > 0 && target > duration) target = duration;
  anchor = std::max(target, 0.0);
  anchorAt = now;
  rate = PlaybackRules::rate(rateNow);
  playing = playingNow;
}

bool PastPlayhead::isStale(std::uint32_t generation, double mediaTime, double now) const {
  if (!stateID || generation != static_cast<std::uint32_t>(*stateID)) return false;
  // At rate 2 the limit is 1.4 s of media; at rates below 1 it stays 0.7 s.
  return position(now) - mediaTime > 0.7 * std::max(rate, 1.0);
}

bool SoundBacklog::admit(double seconds) {
  if (queued > maxAhead) return false;
  queued += seconds;
  return true;
}

void SoundBacklog::played(double seconds) { queued = std::max(0.0, queued - seconds); }

}  // namespace corvel::core
