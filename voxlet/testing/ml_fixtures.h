// Test helpers for models built in code: feature descriptions, arrays filled
// from a list of values, and scripted models.
#pragma once

#include <string>
#include <vector>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_model_description.h"
#include "voxlet/ml/scripted_backend.h"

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

// A model built in code over a script, with an optional description (an
// empty one validates nothing).
inline ml::MLModelPtr scriptedModel(ml::ScriptFunction script, ml::MLModelDescription description = {}) {
  return std::make_shared<ml::MLModel>(std::move(description), ml::MLModelConfiguration{},
                                       std::make_unique<ml::ScriptedBackend>(std::move(script)));
}

}  // namespace voxlet::testing
