// Loads one model bundle from an engine's model folder. A bundle that is not
// there and one the runtime refuses are reported as the engine's own errors
// (its `modelFileNotFound` and `corruptedModel`), so each engine keeps its
// own words for them while the loading itself is written once.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "voxlet/ml/ml_model.h"

namespace voxlet::tts {

template <class EngineError>
ml::MLModelPtr loadEngineModel(const std::filesystem::path& folder, const std::string& name,
                               ml::MLComputeUnits units) {
  const auto path = folder / name;
  if (!std::filesystem::exists(path)) throw EngineError::modelFileNotFound(name);
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  try {
    return ml::MLModel::load(path, configuration);
  } catch (const std::exception& e) {
    throw EngineError::corruptedModel(name, e.what());
  }
}

}  // namespace voxlet::tts
