/*
 * Does arithmetic on row-major float vectors and tensors: durations from logits, expansion of
 * token features to frames, transposing, a one-frame shift and style blending. The list
 * roundDurations returns has the form buildAlignmentMatrix takes, and the matrix and frame total
 * from there fit matmulAligned. Sizes are checked before the data is indexed, and a mismatch is
 * thrown as a StyleTTS2Error naming the stage. The StyleTTS2MultiArray functions copy between
 * vectors and tensors.
 */
#include "voxlet/tts/styletts2/styletts2_glue_ops.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

#include "voxlet/tts/styletts2/styletts2_error.h"

namespace voxlet::tts {
namespace {

void requireCount(const char* stage, size_t have, int64_t rows, int64_t cols) {
  // Signs are tested first because two negative sizes have a positive product: -2 by -3 would pass
  // for 6 values.
  if (rows < 0 || cols < 0 || static_cast<int64_t>(have) != rows * cols)
    throw StyleTTS2Error::invalidTensorShape(stage, "[" + std::to_string(rows) + ", " + std::to_string(cols) + "]",
                                             "count=" + std::to_string(have));
}

// T has to be the element type that the type argument names, since the array's storage is written
// as T. The two callers pair float with float32 and int32_t with int32.
template <class T>
ml::MLMultiArrayPtr makeArray(const std::vector<T>& values, const std::vector<int64_t>& shape,
                              ml::MLMultiArrayDataType type) {
  int64_t product = 1;
  for (int64_t d : shape) product *= d;
  // Checked before the copy, which writes as many elements as values holds whatever the array's
  // size.
  if (product != static_cast<int64_t>(values.size()))
    throw StyleTTS2Error::invalidTensorShape("tensor", ml::shapeText(shape), "count=" + std::to_string(values.size()));
  auto a = ml::MLMultiArray::make(shape, type);
  std::copy(values.begin(), values.end(), a->template data<T>());
  return a;
}

}  // namespace

// A token's duration is the sum of the sigmoids of its bins, rounded, and at least 1. Five logits
// of 0 give 5 * 0.5 = 2.5, which std::round takes away from zero to 3.
std::vector<int> StyleTTS2GlueOps::roundDurations(const ml::MLMultiArray& logits) {
  const auto& shape = logits.shape();
  if (shape.size() != 3) throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", ml::shapeText(shape));
  const int64_t n = shape[1], bins = shape[2];
  std::vector<int> durations;
  durations.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    float sum = 0;
    for (int64_t j = 0; j < bins; ++j) {
      // Only index 0 of the first dimension is read.
      const int64_t index[3] = {0, i, j};
      const float x = static_cast<float>(logits.number(index));
      sum += 1.0f / (1.0f + std::exp(-x));
    }
    // A NaN logit makes the sum NaN, and converting that to int is undefined. Infinite logits
    // pass, as their sigmoid is 1 or 0.
    if (!std::isfinite(sum))
      throw StyleTTS2Error::inferenceFailed("duration_predictor", "duration logits are not finite numbers");
    durations.push_back(std::max(1, static_cast<int>(std::round(sum))));
  }
  return durations;
}

// One row per token and one column per frame, with ones where the token sounds. Durations {2, 1}
// give 3 frames and the rows 1 1 0 and 0 0 1; a duration of 0 leaves its row all zeros.
StyleTTS2GlueOps::Alignment StyleTTS2GlueOps::buildAlignmentMatrix(const std::vector<int>& durations) {
  Alignment a;
  for (int d : durations) {
    // A negative duration would make the total too small for the ranges filled below.
    if (d < 0) throw StyleTTS2Error::invalidTensorShape("alignment", "non-negative durations", std::to_string(d));
    a.totalFrames += d;
  }
  a.matrix.assign(durations.size() * static_cast<size_t>(a.totalFrames), 0.0f);
  int64_t start = 0;
  for (size_t i = 0; i < durations.size(); ++i) {
    std::fill_n(a.matrix.begin() + static_cast<std::ptrdiff_t>(i * size_t(a.totalFrames) + size_t(start)),
                durations[i], 1.0f);
    start += durations[i];
  }
  return a;
}

// Multiplies [channels, realN] by [realN, totalFrames], which repeats each token's feature for as
// many frames as it lasts: a channel {5, 7} with durations {2, 1} becomes {5, 5, 7}.
std::vector<float> StyleTTS2GlueOps::matmulAligned(const std::vector<float>& features, int64_t channels, int64_t realN,
                                                   const std::vector<float>& alignment, int64_t totalFrames) {
  requireCount("alignment.features", features.size(), channels, realN);
  requireCount("alignment.matrix", alignment.size(), realN, totalFrames);
  std::vector<float> out(static_cast<size_t>(channels * totalFrames), 0.0f);
  // BLAS requires leading dimensions of at least 1, so empty sizes must not reach it. With no
  // tokens the result is all zeros.
  if (channels == 0 || totalFrames == 0 || realN == 0) return out;
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(channels), int(totalFrames), int(realN), 1.0f,
              features.data(), int(realN), alignment.data(), int(totalFrames), 0.0f, out.data(), int(totalFrames));
  return out;
}

// The 2 by 3 values {1, 2, 3, 4, 5, 6} become the 3 by 2 values {1, 4, 2, 5, 3, 6}.
std::vector<float> StyleTTS2GlueOps::transposeLast2D(const std::vector<float>& values, int64_t rows, int64_t cols) {
  requireCount("transpose", values.size(), rows, cols);
  std::vector<float> out(values.size());
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) out[size_t(c * rows + r)] = values[size_t(r * cols + c)];
  return out;
}

// Moves each channel one frame later, repeating the first frame and dropping the last: {a, b, c}
// becomes {a, a, b}.
std::vector<float> StyleTTS2GlueOps::hifiganShift(const std::vector<float>& values, int64_t channels, int64_t frames) {
  requireCount("hifigan_shift", values.size(), channels, frames);
  std::vector<float> out(values.size());
  for (int64_t c = 0; c < channels; ++c) {
    const size_t row = size_t(c * frames);
    if (frames > 0) out[row] = values[row];
    for (int64_t t = 1; t < frames; ++t) out[row + size_t(t)] = values[row + size_t(t) - 1];
  }
  return out;
}

// alpha weighs the prediction against the reference in the first 128 values, beta in the last 128.
// A weight of 0 leaves the reference and 1 the prediction; at 0.3, a predicted 1 and a reference 0
// give 0.3.
std::pair<std::vector<float>, std::vector<float>> StyleTTS2GlueOps::blendStyle(const std::vector<float>& sPred256,
                                                                               const std::vector<float>& refS256,
                                                                               float alpha, float beta) {
  for (const auto* s : {&sPred256, &refS256})
    if (s->size() != 256) throw StyleTTS2Error::invalidTensorShape("style", "256 values", std::to_string(s->size()));
  std::vector<float> ref128(128), s128(128);
  for (size_t i = 0; i < 128; ++i) {
    // The build keeps products unfused (-ffp-contract=off): each is rounded on its own.
    ref128[i] = alpha * sPred256[i] + (1.0f - alpha) * refS256[i];
    s128[i] = beta * sPred256[128 + i] + (1.0f - beta) * refS256[128 + i];
  }
  return {std::move(ref128), std::move(s128)};
}

ml::MLMultiArrayPtr StyleTTS2MultiArray::makeFloat32(const std::vector<float>& values, const std::vector<int64_t>& shape) {
  return makeArray(values, shape, ml::MLMultiArrayDataType::float32);
}

ml::MLMultiArrayPtr StyleTTS2MultiArray::makeInt32(const std::vector<int32_t>& values, const std::vector<int64_t>& shape) {
  return makeArray(values, shape, ml::MLMultiArrayDataType::int32);
}

std::vector<float> StyleTTS2MultiArray::extractFloats(const ml::MLMultiArray& array) {
  // Only dense float32 storage can be copied as one run; other types and layouts go through
  // toFloats.
  if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isDense())
    return std::vector<float>(array.data<float>(), array.data<float>() + array.count());
  return array.toFloats();
}

}  // namespace voxlet::tts
