#include "src/core/timing/auto_mixer.h"

#include <algorithm>
#include <cmath>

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
  for (std::size_t i = 0; i < c; ++i) {
    // Blocks shorter than the first are read as far as they go.
    const auto block = inputs[i].first(std::min(n, inputs[i].size()));
    double sum = 0;
    for (float v : block) sum += static_cast<double>(v) * static_cast<double>(v);
    const double m = n == 0 ? 0.0 : sum / static_cast<double>(n);
    const double tau = power_[i] < m ? 0.01 : 0.2;
    power_[i] = m + (power_[i] - m) * std::exp(-static_cast<double>(n) / (sampleRate * tau));
  }
  double total = 0;
  for (double p : power_) total += p;
  for (std::size_t i = 0; i < c; ++i) target_[i] = total < 1e-10 ? 1.0 / static_cast<double>(c) : power_[i] / total;

  out.assign(n, 0.0f);
  const double steps = static_cast<double>(std::max<std::size_t>(n, 1));
  for (std::size_t k = 0; k < c; ++k) {
    const double g0 = gains_[k];
    const double step = (target_[k] - g0) / steps;
    const auto block = inputs[k];
    const std::size_t len = std::min(n, block.size());
    for (std::size_t j = 0; j < len; ++j) {
      const auto g = static_cast<float>(g0 + step * static_cast<double>(j + 1));
      out[j] += block[j] * g;
    }
  }
  gains_ = target_;
}

}  // namespace corvel::core
