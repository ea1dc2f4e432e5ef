/*
 * Wraps values taken from one model's output as named inputs for the next. Both chain functions
 * look up the output first and build a provider only if it exists, so callers must test the result
 * for null. batchProvider starts from raw arrays instead and makes one provider per pair.
 */
#include "voxlet/shared/zero_copy_feature_provider.h"

#include <algorithm>

namespace voxlet {

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const ml::MLFeatureProvider& from,
                                                                         const std::string& outputName,
                                                                         const std::string& inputName) {
  auto value = from.featureValue(outputName);
  if (!value) return nullptr;
  return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, ml::MLFeatureValue>{{inputName, *value}});
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const ml::MLFeatureProvider& from, const std::string& outputName, const std::string& inputName,
    std::map<std::string, ml::MLFeatureValue> additionalFeatures) {
  auto value = from.featureValue(outputName);
  if (!value) return nullptr;
  // Assignment replaces an entry that already has this name, where insert would keep it. The map
  // is a by-value parameter, so the caller's own map stays unchanged.
  additionalFeatures[inputName] = *value;
  return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<ml::MLMultiArrayPtr>& waveforms, const std::vector<ml::MLMultiArrayPtr>& masks) {
  std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> out;
  // Surplus entries are dropped: three waveforms and two masks give two providers.
  size_t n = std::min(waveforms.size(), masks.size());
  for (size_t i = 0; i < n; ++i) {
    out.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, ml::MLFeatureValue>{
        {"waveform", ml::MLFeatureValue::multiArray(waveforms[i])}, {"mask", ml::MLFeatureValue::multiArray(masks[i])}}));
  }
  return out;
}

}  // namespace voxlet
