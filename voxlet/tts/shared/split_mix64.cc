#include "voxlet/tts/shared/split_mix64.h"

#include <algorithm>
#include <cmath>

namespace voxlet::tts {
namespace {
constexpr float kPi = 3.1415925f;  // one step below the nearest single-precision pi
}  // namespace

float SplitMix64::normal() {
  const double u1 = uniform();
  const double u2 = uniform();
  return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(6.283185307179586 * u2));
}

float SplitMix64::phase() {
  const float u = static_cast<float>(uniform());
  return (u + u) * kPi + (-kPi);
}

}  // namespace voxlet::tts
