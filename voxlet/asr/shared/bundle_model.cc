/*
 * Picks between the two forms a model can have on disk, trying the compiled one first so that a
 * folder holding both needs no compilation.
 */
#include "voxlet/asr/shared/bundle_model.h"

#include <string>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/ml/model_compiler.h"

namespace voxlet {

namespace fs = std::filesystem;

ml::MLModelPtr loadBundleModel(std::string_view name, const fs::path& folder,
                               const ml::MLModelConfiguration& configuration, std::string_view engine) {
  const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
  const fs::path package = folder / (std::string(name) + ".mlpackage");
  // With an error code, a path that cannot be examined counts as absent instead of throwing, so it
  // can end in the "not found" error below.
  std::error_code ec;
  if (fs::exists(compiled, ec)) return ml::MLModel::load(compiled, configuration);
  if (fs::exists(package, ec)) return ml::loadModelPackage(package, configuration);
  throw ASRError::processingFailed(std::string(engine) + " model not found: " + std::string(name));
}

ml::MLModelConfiguration computeUnitsConfiguration(ml::MLComputeUnits units) {
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}

}  // namespace voxlet
