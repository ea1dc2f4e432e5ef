// Test helpers for models built in code: feature descriptions and arrays
// filled from a list of values.
#pragma once

#include <string>
#include <vector>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_model_description.h"

namespace voxlet::testing {

inline ml::MLFeatureDescription arrayFeature(const std::string& name, std::vector<int64_t> shape,
                                             ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
  ml::MLFeatureDescription d;
  d.name = name;
  d.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), type, {}};
  return d;
}

inline ml::MLFeatureValue floatArray(std::vector<int64_t> shape, const std::vector<float>& values,
                                     ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
  auto a = ml::MLMultiArray::make(std::move(shape), type);
  for (int64_t i = 0; i < a->count() && i < static_cast<int64_t>(values.size()); ++i) a->setNumber(i, values[i]);
  return ml::MLFeatureValue::multiArray(a);
}

}  // namespace voxlet::testing
