/*
 * Converts between seconds and timecode labels by way of a frame count. Both directions use the
 * true rate for time and the rounded rate for labels; drop-frame adds the skipped labels on the
 * way to a timecode and removes them on the way back.
 */
#include "src/core/timing/timecode.h"

#include "src/core/timing/timecode_clock.h"

#include <cmath>
#include <cstdio>

namespace corvel::core {

std::string Timecode::text() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%s%02d", hours, minutes, seconds, dropFrame ? ";" : ":", frames);
  return buf;
}

Timecode Timecode::at(double secs, double rate, bool dropFrame) {
  const auto nominal = static_cast<long long>(std::round(rate));
  // The slack of a millionth of a frame keeps a time such as n / rate, rounded slightly down, in
  // frame n.
  auto n = static_cast<long long>(std::floor(secs * rate + 1e-6));
  if (dropFrame) {
    const auto per10 = static_cast<long long>(std::round(rate * 600));
    const long long D = n / per10;
    const long long M = n % per10;
    // Labels 00 and 01 are skipped each minute except every tenth, 18 per ten minutes. At 29.97,
    // frame 1800 has D = 0 and M = 1800; 1798 / 1798 adds 2, and label 1802 reads 00:01:00;02.
    n = n + 18 * D + (M >= 3 ? 2 * ((M - 2) / (nominal * 60 - 2)) : 0);
  }
  const long long s = n / nominal;
  Timecode tc;
  tc.hours = static_cast<int>((s / 3600) % 24);
  tc.minutes = static_cast<int>((s / 60) % 60);
  tc.seconds = static_cast<int>(s % 60);
  tc.frames = static_cast<int>(n % nominal);
  tc.dropFrame = dropFrame;
  return tc;
}

double Timecode::secondsAt(double rate) const {
  const auto nominal = static_cast<long long>(std::round(rate));
  const long long m = static_cast<long long>(hours) * 60 + minutes;
  long long n = (m * 60 + seconds) * nominal + frames;
  // At ten minutes m is 10, so 2 * (10 - 1) = 18 labels come off and 18000 becomes 17982 real
  // frames.
  if (dropFrame) n -= 2 * (m - m / 10);
  return static_cast<double>(n) / rate;
}

Timecode TimecodeClock::timecode(double at) const {
  return Timecode::at(std::fmod(startSeconds + at, 86400.0), rate, dropFrame);
}

}  // namespace corvel::core
