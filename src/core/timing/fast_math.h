// The exponential in double precision for the capture thread's per-sample
// loops: an inline table and series within a few units in the last place of
// libm's result, without its call and error handling. Internal to the audio
// helpers; pure.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace corvel::core::fastmath {

namespace detail {
// 2^(j/64) for j = 0...63.
inline const double* expTable() {
  static const auto table = [] {
    struct T {
      double v[64];
    } t{};
    for (int j = 0; j < 64; ++j) t.v[j] = std::exp2(j / 64.0);
    return t;
  }();
  return table.v;
}
}  // namespace detail

// e^x for x within [-700, 700]: 2^(k/64) from a table times a short series
// for the remainder (|r| <= ln 2 / 128, first omitted term below 4e-17).
inline double exp(double x) {
  constexpr double k64OverLn2 = 92.33248261689366;
  constexpr double kLn2Over64Hi = 0.01083042469326756;  // ln 2 / 64 to 32 bits, so k times it is exact
  constexpr double kLn2Over64Lo = 2.9815858269852933e-12;  // the rest of ln 2 / 64
  constexpr double kRound = 0x1.8p52;
  const double kd = (x * k64OverLn2 + kRound) - kRound;
  const double r = (x - kd * kLn2Over64Hi) - kd * kLn2Over64Lo;
  const auto k = static_cast<std::int64_t>(kd);
  double p = 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r * r + r;
  const double t = detail::expTable()[k & 63];
  const double scale = std::bit_cast<double>(static_cast<std::uint64_t>((k >> 6) + 1023) << 52);
  return (t + t * p) * scale;
}

}  // namespace corvel::core::fastmath
