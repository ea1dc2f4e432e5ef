// Small model-calling helpers shared by the Nemotron recognizers: an array
// output by name, one-element int32 inputs, the stored prediction options or
// fresh ones, and the loudness of a block of samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_model_configuration.h"

namespace voxlet::NemotronModelIO {

// The array output of that name, or null when the result has none.
inline ml::MLMultiArrayPtr arrayOutput(const ml::MLFeatureProvider& output, const char* name) {
  auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// A new int32 [1] array holding the value.
inline ml::MLMultiArrayPtr int32Scalar(int64_t value) {
  auto a = ml::MLMultiArray::make({1}, ml::MLMultiArrayDataType::int32);
  a->data<int32_t>()[0] = static_cast<int32_t>(value);
  return a;
}

// The stored options, or default ones (never copied).
inline const ml::MLPredictionOptions& optionsOr(const std::optional<ml::MLPredictionOptions>& options) {
  static const ml::MLPredictionOptions fresh;
  return options ? *options : fresh;
}

// Square root of the mean of the squares; 0 for no samples.
inline float rootMeanSquare(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace voxlet::NemotronModelIO
