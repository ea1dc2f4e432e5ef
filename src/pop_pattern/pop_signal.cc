/*
 * Derives every sound from one 48 kHz table or from arithmetic, with no state kept between calls.
 * The pop and the template pass through resampled and then normalised; the template is cut in
 * between, so its peak is sought in the part that remains. The finale is computed directly at the
 * requested rate.
 */
#include "src/pop_pattern/pop_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace corvel::pop {

namespace PopSignal {

std::vector<float> resampled(std::span<const float> x, double rate) {
  if (rate == PopSound::sampleRate) return {x.begin(), x.end()};
  const std::size_t n = x.size();
  const double mExact = std::round(rate * static_cast<double>(n) / PopSound::sampleRate);
  // Written as a negation so that a NaN length is refused too. For 4,124 samples at 44,100 Hz the
  // length is 3788.925, rounded to 3,789.
  if (!(mExact >= 1) || n == 0) return {};
  const auto m = static_cast<std::size_t>(mExact);
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) * PopSound::sampleRate / rate;
    const auto i0 = static_cast<std::size_t>(p);
    // Both neighbours are clamped, so positions past the last sample repeat it.
    const float a = x[std::min(i0, n - 1)];
    const float b = x[std::min(i0 + 1, n - 1)];
    const auto f = static_cast<float>(p - static_cast<double>(i0));
    out[i] = a + (b - a) * f;
  }
  return out;
}

std::vector<float> normalised(std::span<const float> x, float peak) {
  float m = 0;
  for (float v : x) m = std::max(m, std::fabs(v));
  if (!(m > 0)) return {x.begin(), x.end()};
  std::vector<float> out(x.size());
  // Multiplying first makes the loudest sample exactly 1 when `peak` is 1; scaling by a rounded 1
  // / m might miss it.
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = (peak * x[i]) / m;
  return out;
}

std::vector<float> pop(double sampleRate) {
  return normalised(resampled(PopSound::samples48k(), sampleRate), 0.98f);
}

std::vector<float> template_(double sampleRate) {
  auto x = resampled(PopSound::samples48k(), sampleRate);
  const double k = std::round(sampleRate * 0.03);
  const std::size_t keep = k <= 0 ? 0 : std::min(static_cast<std::size_t>(k), x.size());
  x.resize(keep);
  return normalised(x, 1.0f);
}

std::vector<float> finale(double r) {
  const double nExact = std::trunc(r * 0.4);
  if (!(nExact >= 1)) return {};
  const auto n = static_cast<std::size_t>(nExact);
  std::vector<float> noise(n);
  // The generator restarts from the same seed, so each call yields identical noise.
  std::uint64_t state = 0x46494E;
  const auto alpha = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 400.0 / r));
  float y = 0;
  for (std::size_t k = 0; k < n; ++k) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits become a value in [0, 1), then in [-1, 1).
    const auto w = static_cast<float>(static_cast<double>(z >> 11) * 0x1.0p-53 * 2.0 - 1.0);
    y = y + (w - y) * alpha;
    noise[k] = y;
  }
  std::vector<float> out(n);
  double phi = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / r;
    const double a = t < 0.04 ? (1.0 - std::cos(std::numbers::pi * t / 0.04)) * 0.5 : 1.0;
    const double f = 140.0 - 200.0 * t;
    // Summing the phase keeps the sine continuous while f falls from 140 to 60 Hz.
    phi += 2.0 * std::numbers::pi * f / r;
    const double d = std::exp(-std::max(t - 0.04, 0.0) / 0.12);
    out[k] = static_cast<float>(a * d * (std::sin(phi) + 0.5 * static_cast<double>(noise[k])));
  }
  return normalised(out, 0.5f);
}

}  // namespace PopSignal

}  // namespace corvel::pop
