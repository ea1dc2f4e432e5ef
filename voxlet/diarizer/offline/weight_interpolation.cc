/*
 * Builds, once per pair of lengths, two source indices and two weights for each output frame,
 * which interpolate then applies to a list of values as a weighted sum.
 */
#include "voxlet/diarizer/offline/weight_interpolation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace voxlet::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(int64_t inputLength, int64_t output) {
  if (inputLength < 1 || output < 1) throw std::invalid_argument("interpolation lengths must be at least 1");
  const float scale = static_cast<float>(output) / static_cast<float>(inputLength);
  const auto last = static_cast<float>(inputLength - 1);
  for (int64_t i = 0; i < output; ++i) {
    // Maps the centre of output frame i to a source position: for 2 to 4 frames the scale is 2, so
    // i = 1 gives 1.5 / 2 - 0.5 = 0.25, weights 0.75 and 0.25.
    float src = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
    if (src > last) src = last;
    if (!(src > 0.0f)) src = 0.0f;
    const auto lower = static_cast<int64_t>(std::floor(src));
    // On the last input frame lower + 1 would be out of range; the fraction is 0 there, so
    // repeating the index changes nothing.
    const int64_t upper = std::min(lower + 1, inputLength - 1);
    const float fraction = src - static_cast<float>(lower);
    lowerIndices.push_back(lower);
    upperIndices.push_back(upper);
    lowerWeights.push_back(1.0f - fraction);
    upperWeights.push_back(fraction);
    maxIndex = std::max(maxIndex, upper);
  }
  outputLength = output;
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& values) const {
  if (values.empty()) return {};
  // maxIndex is the largest index read below, so this check bounds both lookups.
  if (static_cast<int64_t>(values.size()) <= maxIndex) {
    throw std::invalid_argument("interpolation input is shorter than its coefficients");
  }
  std::vector<float> out(static_cast<size_t>(outputLength));
  for (size_t i = 0; i < out.size(); ++i) {
    const float a = values[static_cast<size_t>(lowerIndices[i])] * lowerWeights[i];
    const float b = values[static_cast<size_t>(upperIndices[i])] * upperWeights[i];
    out[i] = a + b;
  }
  return out;
}

}  // namespace voxlet::WeightInterpolation
