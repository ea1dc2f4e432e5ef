#include "src/core/link/passcode_spacing.h"

#include <algorithm>
#include <ctime>

namespace corvel::core {

double monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::optional<double> PasscodeSpacing::nextTry(double now) const {
  if (wrongs_.empty()) return std::nullopt;
  // A time before the last wrong try can only come from a clock that was set
  // back (not the monotonic one): how long ago the try was is then unknown,
  // and holding provers until that clock catches up would lock them out.
  if (now < wrongs_.back()) return std::nullopt;
  const double t = wrongs_.back() + interval_;
  if (now < t) return t;
  return std::nullopt;
}

void PasscodeSpacing::wrong(double now) {
  std::erase_if(wrongs_, [&](double t) { return now - t >= window_; });
  wrongs_.push_back(now);
}

int PasscodeSpacing::wrongCount(double now) const {
  return static_cast<int>(std::count_if(wrongs_.begin(), wrongs_.end(), [&](double t) { return now - t < window_; }));
}

std::optional<double> PasscodeSpacing::firstExpiry(double now) const {
  for (double t : wrongs_) {
    if (now - t < window_) return t + window_;
  }
  return std::nullopt;
}

}  // namespace corvel::core
