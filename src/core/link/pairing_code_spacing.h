// The throttle of wrong pairing codes. Every viewer that pairs is shown a
// fresh four-digit code, so a stranger that reconnects after each wrong code
// guesses anew each time; unthrottled, loopback answers a wrong code every
// few tens of milliseconds and an even chance comes within minutes.
//
// Two bounds, on the monotonic clock like the passcode's spacing:
// - per address: after a wrong code the next code from that address waits
//   `addressInterval` (a person who mistyped tries again within seconds);
// - in total: once `freeCount` wrong codes lie within the window, any next
//   code waits `crowdedInterval` after the latest wrong one, from whatever
//   address. At full speed that is 30 guesses an hour, over ten days for an
//   even chance at one code in 10,000.
// The wrong codes of the window are counted so that the recording machine can
// show that codes are being refused. A plain value; its owner passes the time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvel::core {

struct PairingCodeLimits {
  double addressInterval = 3;
  double crowdedInterval = 120;
  int freeCount = 5;
  double window = 3600;
};

class PairingCodeSpacing {
 public:
  using Limits = PairingCodeLimits;
  explicit PairingCodeSpacing(Limits limits = {}) : limits_(limits) {}

  const Limits& limits() const { return limits_; }
  // The recording machine says that codes are refused from the point where
  // they have to wait.
  bool isCrowded(double now) const { return wrongCount(now) >= limits_.freeCount; }
  // When a code from `address` may next be checked; none when it may now.
  std::optional<double> nextTry(const std::string& address, double now) const;
  // The part of that wait which `address` earned itself: its own latest
  // wrong code plus the address interval, or plus the crowded interval while
  // crowded. Other addresses' wrong codes do not count here.
  std::optional<double> ownNextTry(const std::string& address, double now) const;
  void wrong(const std::string& address, double now);
  int wrongCount(double now) const;
  int wrongCount(const std::string& address, double now) const;
  // When the oldest counting wrong code stops counting; none when none counts.
  std::optional<double> firstExpiry(double now) const;

 private:
  Limits limits_;
  struct Wrong {
    double time;
    std::string address;
  };
  std::vector<Wrong> wrongs_;  // in the order recorded, within a window
};

}  // namespace corvel::core
