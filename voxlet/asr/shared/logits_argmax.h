// The index of the largest logit in each frame of a [batch, frame, vocabulary]
// array (batch 0), for recognizers that score every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

struct LogitsArgmax {
  // 32-bit or 16-bit float logits; frame stride from the array, vocabulary
  // entries contiguous. The first of equal maxima wins.
  static std::vector<int64_t> argmaxPerFrame(const ml::MLMultiArray& logits, int64_t frames);
};

}  // namespace voxlet
