#include "src/core/link/pairing_code_spacing.h"

#include <algorithm>

namespace corvel::core {

std::optional<double> PairingCodeSpacing::nextTry(const std::string& address, double now) const {
  std::optional<double> next;
  const auto later = [&](double t) {
    // A time before the wrong code it follows comes from a clock set back:
    // it holds nobody back (see PasscodeSpacing).
    if (now >= t) return;
    next = next ? std::max(*next, t) : t;
  };
  if (auto it = lastByAddress_.find(address); it != lastByAddress_.end() && now >= it->second) {
    later(it->second + limits_.addressInterval);
  }
  if (!wrongs_.empty() && now >= wrongs_.back() && isCrowded(now)) {
    later(wrongs_.back() + limits_.crowdedInterval);
  }
  return next;
}

void PairingCodeSpacing::wrong(const std::string& address, double now) {
  std::erase_if(wrongs_, [&](double t) { return now - t >= limits_.window; });
  wrongs_.push_back(now);
  std::erase_if(lastByAddress_, [&](const auto& entry) { return now - entry.second >= limits_.addressInterval; });
  lastByAddress_[address] = now;
}

int PairingCodeSpacing::wrongCount(double now) const {
  return static_cast<int>(
      std::count_if(wrongs_.begin(), wrongs_.end(), [&](double t) { return now - t < limits_.window; }));
}

std::optional<double> PairingCodeSpacing::firstExpiry(double now) const {
  for (double t : wrongs_) {
    if (now - t < limits_.window) return t + limits_.window;
  }
  return std::nullopt;
}

}  // namespace corvel::core
