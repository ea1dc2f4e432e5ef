#include "src/core/timing/auto_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/core/timing/channel_power.h"

namespace corvel::core {

std::vector<float> AutoMixer::mix(std::span<const std::span<const float>> inputs, double sampleRate) {
  std::vector<float> out;
  mixInto(inputs, sampleRate, out);
  return out;
}

void AutoMixer::mixInto(std::span<const std::span<const float>> inputs, double sampleRate,
                        std::vector<float>& out) {
  const std::size_t c = inputs.size();
  if (c == 0) {
    out.clear();
    return;
  }
  const std::size_t n = inputs[0].size();
  if (c == 1) {
    out.assign(inputs[0].begin(), inputs[0].end());
    return;
  }
  if (power_.size() != c) {
    power_.assign(c, 0.0);
    gains_.assign(c, 1.0 / static_cast<double>(c));
  }
  target_.resize(c);
  // Blocks shorter than the first are read as far as they go.
  ChannelPower::sumsOfSquares(inputs, n, target_);
  for (std::size_t i = 0; i < c; ++i) {
    const double m = n == 0 ? 0.0 : target_[i] / static_cast<double>(n);
    const double tau = power_[i] < m ? 0.01 : 0.2;
    power_[i] = m + (power_[i] - m) * std::exp(-static_cast<double>(n) / (sampleRate * tau));
  }
  double total = 0;
  for (double p : power_) total += p;
  for (std::size_t i = 0; i < c; ++i) target_[i] = total < 1e-10 ? 1.0 / static_cast<double>(c) : power_[i] / total;

  out.assign(n, 0.0f);
  const double steps = static_cast<double>(std::max<std::size_t>(n, 1));
  // Four samples at a time with the same operations as one at a time: the
  // gain in double, rounded to float, then the float product and sum.
  // (Pairs of doubles: the register width every x86-64 processor has.)
  typedef double Doubles __attribute__((vector_size(16)));
  typedef float Pair __attribute__((vector_size(8)));
  typedef float Floats __attribute__((vector_size(16)));
  for (std::size_t k = 0; k < c; ++k) {
    const double g0 = gains_[k];
    const double step = (target_[k] - g0) / steps;
    const auto block = inputs[k];
    const std::size_t len = std::min(n, block.size());
    std::size_t j = 0;
    Doubles low = {1, 2}, high = {3, 4};
    for (; j + 4 <= len; j += 4, low += 4.0, high += 4.0) {
      const Pair a = __builtin_convertvector(g0 + step * low, Pair);
      const Pair b = __builtin_convertvector(g0 + step * high, Pair);
      const Floats g = __builtin_shufflevector(a, b, 0, 1, 2, 3);
      Floats x, sum;
      std::memcpy(&x, block.data() + j, sizeof x);
      std::memcpy(&sum, out.data() + j, sizeof sum);
      sum += x * g;
      std::memcpy(out.data() + j, &sum, sizeof sum);
    }
    for (; j < len; ++j) {
      const auto g = static_cast<float>(g0 + step * static_cast<double>(j + 1));
      out[j] += block[j] * g;
    }
  }
  gains_ = target_;
}

}  // namespace corvel::core
