/*
 * Remembers wrong codes with their time and address and works out from them when an address may
 * try again. nextTry() starts from the address's own wait and, while it is crowded, adds one
 * counted from the latest wrong code of any address. An empty result means no wait.
 */
#include "src/core/link/pairing_code_spacing.h"

#include <algorithm>

namespace corvel::core {

namespace {

// A time before the wrong code it follows comes from a clock set back: it
// holds nobody back (see PasscodeSpacing).
void later(std::optional<double>& next, double now, double t) {
  if (now >= t) return;
  // Several waits may apply; the latest one wins.
  next = next ? std::max(*next, t) : t;
}

}  // namespace

std::optional<double> PairingCodeSpacing::ownNextTry(const std::string& address, double now) const {
  std::optional<double> next;
  // Searched from the back, so this is the address's newest wrong code.
  const auto own = std::find_if(wrongs_.rbegin(), wrongs_.rend(), [&](const Wrong& w) { return w.address == address; });
  if (own == wrongs_.rend() || now < own->time) return next;
  later(next, now, own->time + limits_.addressInterval);
  if (isCrowded(now)) later(next, now, own->time + limits_.crowdedInterval);
  return next;
}

std::optional<double> PairingCodeSpacing::nextTry(const std::string& address, double now) const {
  std::optional<double> next = ownNextTry(address, now);
  if (!wrongs_.empty() && now >= wrongs_.back().time && isCrowded(now)) {
    later(next, now, wrongs_.back().time + limits_.crowdedInterval);
  }
  return next;
}

void PairingCodeSpacing::wrong(const std::string& address, double now) {
  // An entry exactly `window` old goes, matching the counts, which take only younger ones.
  std::erase_if(wrongs_, [&](const Wrong& w) { return now - w.time >= limits_.window; });
  wrongs_.push_back(Wrong{now, address});
}

int PairingCodeSpacing::wrongCount(double now) const {
  return static_cast<int>(
      std::count_if(wrongs_.begin(), wrongs_.end(), [&](const Wrong& w) { return now - w.time < limits_.window; }));
}

int PairingCodeSpacing::wrongCount(const std::string& address, double now) const {
  return static_cast<int>(std::count_if(wrongs_.begin(), wrongs_.end(), [&](const Wrong& w) {
    return w.address == address && now - w.time < limits_.window;
  }));
}

std::optional<double> PairingCodeSpacing::firstExpiry(double now) const {
  for (const Wrong& w : wrongs_) {
    // Entries stand in order of arrival: with a window of 60, one from 100 gives 160.
    if (now - w.time < limits_.window) return w.time + limits_.window;
  }
  return std::nullopt;
}

}  // namespace corvel::core
