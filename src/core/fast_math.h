// Exponential and natural logarithm in double precision for the capture
// thread's per-sample loops: inline polynomials within a few units in the
// last place of libm's results, without its call overhead. Internal to the
// audio helpers; pure and branch-light.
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

// ln(x) for positive, finite, normal x.
inline double log(double x) {
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  std::int64_t e = static_cast<std::int64_t>((bits >> 52) & 0x7FF) - 1023;
  double f = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);  // [1, 2)
  if (f > 1.4142135623730951) {
    f *= 0.5;
    ++e;
  }
  // ln f = 2 atanh(s) with s = (f - 1) / (f + 1), |s| < 0.172.
  const double s = (f - 1.0) / (f + 1.0);
  const double s2 = s * s;
  double p = 1.0 / 21;
  p = p * s2 + 1.0 / 19;
  p = p * s2 + 1.0 / 17;
  p = p * s2 + 1.0 / 15;
  p = p * s2 + 1.0 / 13;
  p = p * s2 + 1.0 / 11;
  p = p * s2 + 1.0 / 9;
  p = p * s2 + 1.0 / 7;
  p = p * s2 + 1.0 / 5;
  p = p * s2 + 1.0 / 3;
  const double ln = 2.0 * s + 2.0 * s * s2 * p;
  const auto ed = static_cast<double>(e);
  return (ed * kLn2Hi + ln) + ed * kLn2Lo;
}

}  // namespace corvel::core::fastmath
