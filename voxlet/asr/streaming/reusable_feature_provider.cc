/*
 * Keeps each model input in a slot found by index when set and by name when read, and treats a
 * slot whose value is invalid as absent from both featureNames and featureValue.
 */
#include "voxlet/asr/streaming/reusable_feature_provider.h"

namespace voxlet {

ReusableFeatureProvider::ReusableFeatureProvider(std::initializer_list<std::string> names) {
  for (const auto& name : names) slots_.emplace_back(name, ml::MLFeatureValue());
}

void ReusableFeatureProvider::clear() {
  // Only the values are replaced, so names and slot indexes still hold for the next set.
  for (auto& slot : slots_) slot.second = ml::MLFeatureValue();
}

std::set<std::string> ReusableFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& slot : slots_)
    if (slot.second.type() != ml::MLFeatureType::invalid) names.insert(slot.first);
  return names;
}

std::optional<ml::MLFeatureValue> ReusableFeatureProvider::featureValue(const std::string& name) const {
  for (const auto& slot : slots_)
    if (slot.first == name) {
      if (slot.second.type() == ml::MLFeatureType::invalid) return std::nullopt;
      return slot.second;
    }
  return std::nullopt;
}

}  // namespace voxlet
