// The wrong-passcode throttle of one side of the room (same network or
// internet): after a wrong passcode the next proof on that side waits a fixed
// interval, and the wrong tries of the last window are counted so that the
// recording machine can warn its user that someone keeps guessing.
//
// Times are seconds on the monotonic clock (monotonicSeconds()), never
// wall-clock dates: a wall clock stepped backwards would otherwise make the
// last wrong try lie in the future and hold every prover back for as long as
// the step. A plain value with no clock of its own; its owner (the roster,
// on the link server's queue) passes the time in. Never throws.
#pragma once

#include <optional>
#include <vector>

namespace corvel::core {

// Seconds since an arbitrary fixed point, never stepped (CLOCK_MONOTONIC).
double monotonicSeconds();

class PasscodeSpacing {
 public:
  static constexpr double interval = 10;      // least time from a wrong try to the next try
  static constexpr double window = 3600;      // how long a wrong try counts
  static constexpr int alarmCount = 10;       // wrong tries in a window that raise the warning

  PasscodeSpacing(double interval = PasscodeSpacing::interval, double window = PasscodeSpacing::window)
      : interval_(interval), window_(window) {}

  double spacingInterval() const { return interval_; }
  double spacingWindow() const { return window_; }

  // When the next try may start; none when it may start now. Only the latest
  // wrong try matters, so the first try after a quiet spell never waits.
  std::optional<double> nextTry(double now) const;
  // Records a wrong try, first forgetting those a whole window old.
  void wrong(double now);
  // The wrong tries younger than the window.
  int wrongCount(double now) const;
  // When the oldest counting wrong try stops counting; none when none counts.
  std::optional<double> firstExpiry(double now) const;

  friend bool operator==(const PasscodeSpacing&, const PasscodeSpacing&) = default;

 private:
  double interval_;
  double window_;
  std::vector<double> wrongs_;  // in the order recorded
};

}  // namespace corvel::core
