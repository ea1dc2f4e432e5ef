/*
 * Reads typed values out of the tagged variant inside a feature value and serves them by name from
 * a map-backed provider. The numeric getters convert between the two number types, the text getter
 * throws on a mismatch, and the array getter returns null instead.
 */
#include "voxlet/ml/ml_feature.h"

#include "voxlet/ml/ml_error.h"

namespace voxlet::ml {

// The case numbers are positions in the Storage variant, so reordering its alternatives means
// changing them here too. Index 0, the empty value, falls to invalid.
MLFeatureType MLFeatureValue::type() const {
  switch (value_.index()) {
    case 1: return MLFeatureType::int64;
    case 2: return MLFeatureType::doubleValue;
    case 3: return MLFeatureType::string;
    case 4: return MLFeatureType::multiArray;
    default: return MLFeatureType::invalid;
  }
}

int64_t MLFeatureValue::int64Value() const {
  if (auto* v = std::get_if<int64_t>(&value_)) return *v;
  // The cast drops the fraction, so 2.9 reads as 2.
  if (auto* d = std::get_if<double>(&value_)) return static_cast<int64_t>(*d);
  throw MLModelError(MLModelError::Kind::featureType, "Feature value is not a number");
}

double MLFeatureValue::doubleValueOf() const {
  if (auto* d = std::get_if<double>(&value_)) return *d;
  if (auto* v = std::get_if<int64_t>(&value_)) return static_cast<double>(*v);
  throw MLModelError(MLModelError::Kind::featureType, "Feature value is not a number");
}

const std::string& MLFeatureValue::stringValue() const {
  if (auto* s = std::get_if<std::string>(&value_)) return *s;
  throw MLModelError(MLModelError::Kind::featureType, "Feature value is not a text");
}

const MLMultiArrayPtr& MLFeatureValue::multiArrayValue() const {
  // A static null pointer gives the returned reference something that outlives the call.
  static const MLMultiArrayPtr none;
  if (auto* a = std::get_if<MLMultiArrayPtr>(&value_)) return *a;
  return none;
}

bool MLFeatureValue::operator==(const MLFeatureValue& other) const { return value_ == other.value_; }

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [name, value] : features_) names.insert(name);
  return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
  auto it = features_.find(name);
  if (it == features_.end()) return std::nullopt;
  return it->second;
}

}  // namespace voxlet::ml
