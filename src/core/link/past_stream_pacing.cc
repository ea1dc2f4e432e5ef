/*
 * Holds the arithmetic behind the pacing records, none of which reads a clock or starts a timer. A
 * held control therefore waits for a release call, and a playing clock pauses at its end only
 * through endIfDone. In the token bucket and the playhead, a time earlier than the stored one
 * counts as no time passed.
 */
#include "src/core/link/past_stream_pacing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "src/core/link/playback_rules.h"

namespace corvel::core {

bool PlaybackSlots::take(const base::Uuid& id, bool recording) {
  // Looked up before the cap, so a holder that asks again is never refused or listed twice.
  if (std::find(holders_.begin(), holders_.end(), id) != holders_.end()) return true;
  if (static_cast<int>(holders_.size()) >= PlaybackRules::capFor(recording)) return false;
  holders_.push_back(id);
  return true;
}

void PlaybackSlots::release(const base::Uuid& id) { std::erase(holders_, id); }

std::vector<base::Uuid> PlaybackSlots::shrink(bool recording) {
  const auto cap = static_cast<std::size_t>(PlaybackRules::capFor(recording));
  if (holders_.size() <= cap) return {};
  // Holders are oldest first, so the tail past the cap is the newest; it is copied out before
  // resize drops it.
  std::vector<base::Uuid> lost(holders_.begin() + static_cast<std::ptrdiff_t>(cap), holders_.end());
  holders_.resize(cap);
  return lost;
}

std::optional<PlayControl> SeekGate::offer(const PlayControl& control, double now) {
  if (held_) {
    PlayControl next = control;
    // A held seek to 30 followed by a pause without a position becomes one control: pause at 30.
    if (!next.position) next.position = held_->position;
    held_ = next;
    return std::nullopt;
  }
  if (!lastApplied_ || interval_ <= now - *lastApplied_) {
    lastApplied_ = now;
    return control;
  }
  held_ = control;
  return std::nullopt;
}

std::optional<double> SeekGate::due() const {
  if (!held_ || !lastApplied_) return std::nullopt;
  return *lastApplied_ + interval_;
}

std::optional<PlayControl> SeekGate::release(double now) {
  if (!held_ || !lastApplied_ || now < *lastApplied_ + interval_) return std::nullopt;
  lastApplied_ = now;
  return std::exchange(held_, std::nullopt);
}

RateBudget::RateBudget(int perSecond) : rate_(std::max(perSecond, 1)), tokens_(rate_) {}

double RateBudget::available(double now) const {
  if (!at_) return tokens_;
  return std::min(rate_, tokens_ + rate_ * std::max(0.0, now - *at_));
}

bool RateBudget::take(double now) {
  const double a = available(now);
  // The refill up to now is stored in both branches below, so the time mark has to advance on a
  // refusal too; otherwise the same seconds would be credited twice.
  at_ = at_ ? std::max(*at_, now) : now;
  if (a >= 1) {
    tokens_ = a - 1;
    return true;
  }
  tokens_ = a;
  return false;
}

double RateBudget::nextAt(double now) const {
  const double a = available(now);
  if (a >= 1) return now;
  return now + (1 - a) / rate_;
}

PlayClock::PlayClock(double d) : duration(std::isfinite(d) && d >= 0 ? d : 0) {}

double PlayClock::position(double now) const {
  if (!playing) return base;
  return std::clamp(base + rate * std::max(0.0, now - since), 0.0, duration);
}

void PlayClock::apply(const PlayControl& control, double now) {
  if (control.position && !std::isfinite(*control.position)) return;
  // Taken before the fields change, so the time already played counts at the old rate: base 10,
  // rate 2 and 3 seconds give 16.
  double at = position(now);
  if (control.position) at = std::clamp(*control.position, 0.0, duration);
  base = at;
  since = now;
  playing = control.playing;
  rate = PlaybackRules::rate(control.rate);
}

bool PlayClock::endIfDone(double now) {
  if (!playing) return false;
  const double at = std::clamp(base + rate * std::max(0.0, now - since), 0.0, duration);
  if (at < duration) return false;
  base = duration;
  since = now;
  playing = false;
  return true;
}

PicturePace PlaybackPressure::check(int skips, double now) {
  std::erase_if(skipTimes_, [&](double t) { return t <= now - 6; });
  if (skips <= 0) {
    if (pace_ != PicturePace::full && now - lastChange_ >= 10) {
      pace_ = pace_ == PicturePace::held ? PicturePace::reduced : PicturePace::full;
      lastChange_ = now;
    }
    return pace_;
  }
  skipTimes_.push_back(now);
  // Each check with drops restarts the 10 quiet seconds, even when the pace stays as it is.
  lastChange_ = now;
  const auto within = [&](double after, double upTo) {
    return std::any_of(skipTimes_.begin(), skipTimes_.end(), [&](double t) { return t > after && t <= upTo; });
  };
  // Holding needs a drop in each of the last three 2-second windows. With drops reported at 1, 3
  // and 5, the windows (3, 5], (1, 3] and (-1, 1] are all hit at 5.
  if (within(now - 2, now) && within(now - 4, now - 2) && within(now - 6, now - 4)) {
    pace_ = PicturePace::held;
  } else if (pace_ == PicturePace::full) {
    pace_ = PicturePace::reduced;
  }
  return pace_;
}

}  // namespace corvel::core
