// Model inputs backed by a name-to-value map; the arrays in it reach the model
// as they are, without copying.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/ml/ml_feature.h"

namespace voxlet {

class ZeroCopyFeatureProvider : public ml::MLDictionaryFeatureProvider {
 public:
  explicit ZeroCopyFeatureProvider(std::map<std::string, ml::MLFeatureValue> features)
      : MLDictionaryFeatureProvider(std::move(features)) {}

  // A provider whose only feature is `outputName` of `from`, renamed to
  // `inputName`; null when `from` has no such feature.
  static std::shared_ptr<ZeroCopyFeatureProvider> chain(const ml::MLFeatureProvider& from, const std::string& outputName,
                                                        const std::string& inputName);
};

class ZeroCopyDiarizerFeatureProvider : public ml::MLDictionaryFeatureProvider {
 public:
  explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, ml::MLFeatureValue> features)
      : MLDictionaryFeatureProvider(std::move(features)) {}

  // As ZeroCopyFeatureProvider::chain, plus `additionalFeatures`; the chained
  // value wins over an additional feature of the same name.
  static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
      const ml::MLFeatureProvider& from, const std::string& outputName, const std::string& inputName,
      std::map<std::string, ml::MLFeatureValue> additionalFeatures = {});

  // Pairs waveforms and masks by position (up to the shorter list) into
  // providers of "waveform" and "mask".
  static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
      const std::vector<ml::MLMultiArrayPtr>& waveforms, const std::vector<ml::MLMultiArrayPtr>& masks);
};

}  // namespace voxlet
