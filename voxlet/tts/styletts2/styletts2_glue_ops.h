// The host-side tensor work between the StyleTTS2 model stages, on flat
// row-major float lists: duration rounding from the predictor's logits, the
// token-to-frame alignment matrix and the products that expand features to
// frames, the one-frame shift, the style blend, and conversions between flat
// lists and multi-arrays. Pure functions; any thread. Mismatched sizes are
// reported as StyleTTS2Error (invalidTensorShape), never undefined behaviour.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::tts {

struct StyleTTS2GlueOps {
  // One frame count per token: the sum over bins of the logistic of the
  // logits [1, N, B], rounded half away from zero, at least 1.
  static std::vector<int> roundDurations(const ml::MLMultiArray& logits);
  struct Alignment {
    std::vector<float> matrix;  // N × totalFrames
    int64_t totalFrames = 0;
  };
  static Alignment buildAlignmentMatrix(const std::vector<int>& durations);
  // features (channels × realN) × alignment (realN × totalFrames).
  static std::vector<float> matmulAligned(const std::vector<float>& features, int64_t channels, int64_t realN,
                                          const std::vector<float>& alignment, int64_t totalFrames);
  static std::vector<float> transposeLast2D(const std::vector<float>& values, int64_t rows, int64_t cols);
  // Every channel one frame later, the first frame doubled.
  static std::vector<float> hifiganShift(const std::vector<float>& values, int64_t channels, int64_t frames);
  // (ref128, s128): alpha weighs the predicted decoder half, beta the prosody half.
  static std::pair<std::vector<float>, std::vector<float>> blendStyle(const std::vector<float>& sPred256,
                                                                      const std::vector<float>& refS256, float alpha,
                                                                      float beta);
};

struct StyleTTS2MultiArray {
  static ml::MLMultiArrayPtr makeFloat32(const std::vector<float>& values, const std::vector<int64_t>& shape);
  static ml::MLMultiArrayPtr makeInt32(const std::vector<int32_t>& values, const std::vector<int64_t>& shape);
  static std::vector<float> extractFloats(const ml::MLMultiArray& array);
  static std::vector<int64_t> shape(const ml::MLMultiArray& array) { return array.shape(); }
};

}  // namespace voxlet::tts
