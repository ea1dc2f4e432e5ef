// ReusableFeatureProvider: the inputs of a model that is called again and
// again with the same names (a decoder step, a joint step), held in fixed
// slots whose arrays are replaced in place. A step sets its arrays and calls
// the model without building a dictionary, so the decode loops allocate
// nothing of their own per step.
//
// Owned by one recognizer and used from one thread at a time.
#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/ml/ml_feature.h"

namespace voxlet {

class ReusableFeatureProvider final : public ml::MLFeatureProvider {
 public:
  ReusableFeatureProvider() = default;
  explicit ReusableFeatureProvider(std::initializer_list<std::string> names);

  // Slot `index` (in the order of the names) now holds the array.
  void set(size_t index, ml::MLMultiArrayPtr array) { slots_[index].second = ml::MLFeatureValue::multiArray(std::move(array)); }
  // Drops every array, so the provider keeps none alive between calls.
  void clear();

  std::set<std::string> featureNames() const override;
  std::optional<ml::MLFeatureValue> featureValue(const std::string& name) const override;

 private:
  std::vector<std::pair<std::string, ml::MLFeatureValue>> slots_;
};

}  // namespace voxlet
