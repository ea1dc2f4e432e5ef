// Output names of the PocketTTS models. The flow-LM step models return, per
// transformer layer, a new cache and a new position counter; for the GPU
// models the names are found by shape in the model description, for the
// Neural Engine models they are fixed. The Mimi decoder's streaming-state
// inputs are paired with the outputs that update them, by name or by shape.
// Built once per load; plain values.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/ml/ml_model.h"

namespace voxlet::tts {

struct PocketTtsLayerKeys {
  enum class ModelKind { cond, flowlm };

  class DiscoveryError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  std::vector<std::string> cacheKeys;
  std::optional<std::vector<std::string>> vCacheKeys;  // present for the split (Neural Engine) layout
  std::vector<std::string> positionKeys;
  std::optional<std::string> transformerOut;
  std::optional<std::string> eosLogit;

  // Finds the names by shape; throws DiscoveryError.
  static PocketTtsLayerKeys discover(const ml::MLModel& model, ModelKind kind, int expectedLayers,
                                     const std::string& modelName);
  static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);
  // The integer of a name's trailing digits ("var_12" gives 12); none when the
  // name does not end in ASCII digits or they overflow.
  static std::optional<int64_t> trailingNumber(const std::string& name);
};

struct PocketTtsMimiKeys {
  class DiscoveryError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  std::string audioOutput;
  std::vector<std::pair<std::string, std::string>> stateMapping;  // (input, output) in canonical order
  std::vector<std::pair<std::string, std::vector<int64_t>>> stateShapes;

  static const std::vector<std::string>& canonicalStateOrder();
  static PocketTtsMimiKeys discover(const ml::MLModel& model);
};

}  // namespace voxlet::tts
