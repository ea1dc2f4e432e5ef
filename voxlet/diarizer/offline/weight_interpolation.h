// WeightInterpolation: linear resampling of per-frame weights between two
// frame grids, each grid point at the centre of its frame (resizing without
// aligned corners). The coefficients depend only on the two lengths.
#pragma once

#include <cstdint>
#include <vector>

namespace voxlet::WeightInterpolation {

struct InterpolationCoefficients {
  std::vector<int64_t> lowerIndices;
  std::vector<int64_t> upperIndices;
  std::vector<float> lowerWeights;
  std::vector<float> upperWeights;
  int64_t maxIndex = 0;
  int64_t outputLength = 0;

  // Both lengths at least 1 (std::invalid_argument otherwise).
  InterpolationCoefficients(int64_t inputLength, int64_t outputLength);

  // Empty input gives empty output; otherwise the input must hold more than
  // maxIndex values (std::invalid_argument otherwise).
  std::vector<float> interpolate(const std::vector<float>& values) const;
};

}  // namespace voxlet::WeightInterpolation
