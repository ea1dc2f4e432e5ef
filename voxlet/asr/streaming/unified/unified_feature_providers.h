// The inputs of the three Unified models, each a fixed set of names over
// values given at construction. Immutable; readable from any thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "voxlet/ml/ml_feature.h"

namespace voxlet {

// Answers a model's two questions, which inputs exist and what each one holds, from a single map,
// so an announced name can also be looked up. The subclasses add no state or behaviour; they
// differ in the names they pass up from their constructors. The map is filled at construction and
// has no setter, so a new set of arrays needs a new provider.
class UnifiedFixedFeatures : public ml::MLFeatureProvider {
 public:
  std::set<std::string> featureNames() const override {
    std::set<std::string> names;
    for (const auto& [name, value] : values_) names.insert(name);
    return names;
  }
  // An unknown name gives nullopt instead of throwing, so the caller has to test the result.
  std::optional<ml::MLFeatureValue> featureValue(const std::string& name) const override {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 protected:
  explicit UnifiedFixedFeatures(std::map<std::string, ml::MLFeatureValue> values) : values_(std::move(values)) {}

 private:
  std::map<std::string, ml::MLFeatureValue> values_;
};

// "mel", "mel_length".
class UnifiedEncoderFeatureProvider final : public UnifiedFixedFeatures {
 public:
  // The names are the map keys and must match the model's input names exactly.
  UnifiedEncoderFeatureProvider(ml::MLMultiArrayPtr mel, ml::MLMultiArrayPtr melLength)
      : UnifiedFixedFeatures({{"mel", ml::MLFeatureValue::multiArray(std::move(mel))},
                              {"mel_length", ml::MLFeatureValue::multiArray(std::move(melLength))}}) {}
};

// "targets", "target_length", "h_in", "c_in".
class UnifiedDecoderFeatureProvider final : public UnifiedFixedFeatures {
 public:
  // The four parameters share one type, so swapped arguments still compile; hIn and cIn even have
  // the same shape in UnifiedRnntDecoder.
  UnifiedDecoderFeatureProvider(ml::MLMultiArrayPtr targets, ml::MLMultiArrayPtr targetLength, ml::MLMultiArrayPtr hIn,
                                ml::MLMultiArrayPtr cIn)
      : UnifiedFixedFeatures({{"targets", ml::MLFeatureValue::multiArray(std::move(targets))},
                              {"target_length", ml::MLFeatureValue::multiArray(std::move(targetLength))},
                              {"h_in", ml::MLFeatureValue::multiArray(std::move(hIn))},
                              {"c_in", ml::MLFeatureValue::multiArray(std::move(cIn))}}) {}
};

// "encoder_step", "decoder_step".
class UnifiedJointDecisionFeatureProvider final : public UnifiedFixedFeatures {
 public:
  // decoderStep is the prediction network's output, which changes after an emitted token, so
  // decode() builds a new provider for each joint call.
  UnifiedJointDecisionFeatureProvider(ml::MLMultiArrayPtr encoderStep, ml::MLMultiArrayPtr decoderStep)
      : UnifiedFixedFeatures({{"encoder_step", ml::MLFeatureValue::multiArray(std::move(encoderStep))},
                              {"decoder_step", ml::MLFeatureValue::multiArray(std::move(decoderStep))}}) {}
};

}  // namespace voxlet
