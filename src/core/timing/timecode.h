// SMPTE timecode values and their conversions from and to seconds, with
// 29.97 drop-frame counting. Pure values; any thread.
#pragma once

#include <string>

namespace corvel::core {

struct Timecode {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
  bool dropFrame = false;

  // "HH:MM:SS:FF", or "HH:MM:SS;FF" in drop-frame.
  std::string text() const;
  // The frame that holds `seconds` of timecode at `rate`. A rate that rounds
  // to 0 is outside the domain.
  static Timecode at(double seconds, double rate, bool dropFrame);
  // This timecode's position in seconds at `rate` (dividing by the true rate).
  double secondsAt(double rate) const;

  friend bool operator==(const Timecode&, const Timecode&) = default;
};

}  // namespace corvel::core
