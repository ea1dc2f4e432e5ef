// Feature values and feature providers: how named inputs reach a model and
// named outputs come back.
//
// A feature value is an immutable value holding one of: a 64-bit integer, a
// double, a text or a shared multi-array (the array itself is shared, not
// copied). A feature provider maps names to values; MLDictionaryFeatureProvider
// is the plain one. Providers are read-only after construction and may be read
// from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::ml {

enum class MLFeatureType { invalid, int64, doubleValue, string, multiArray };

class MLFeatureValue {
 public:
  MLFeatureValue() = default;
  static MLFeatureValue int64(int64_t v) { return MLFeatureValue(Storage(v)); }
  static MLFeatureValue doubleValue(double v) { return MLFeatureValue(Storage(v)); }
  static MLFeatureValue string(std::string v) { return MLFeatureValue(Storage(std::move(v))); }
  static MLFeatureValue multiArray(MLMultiArrayPtr v) { return MLFeatureValue(Storage(std::move(v))); }

  MLFeatureType type() const;
  int64_t int64Value() const;
  double doubleValueOf() const;
  const std::string& stringValue() const;
  // The shared array, or null when the value is not an array.
  const MLMultiArrayPtr& multiArrayValue() const;

  // Same type and same content; arrays compare by identity.
  bool operator==(const MLFeatureValue& other) const;

 private:
  using Storage = std::variant<std::monostate, int64_t, double, std::string, MLMultiArrayPtr>;
  explicit MLFeatureValue(Storage s) : value_(std::move(s)) {}
  Storage value_;
};

class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::set<std::string> featureNames() const = 0;
  virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

class MLDictionaryFeatureProvider : public MLFeatureProvider {
 public:
  explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> features)
      : features_(std::move(features)) {}
  std::set<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
  const std::map<std::string, MLFeatureValue>& features() const { return features_; }

 private:
  std::map<std::string, MLFeatureValue> features_;
};

}  // namespace voxlet::ml
