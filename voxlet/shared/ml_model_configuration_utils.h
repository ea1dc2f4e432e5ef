// The default model configuration, the package's models folder, and the one
// prediction call every engine uses.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "voxlet/ml/ml_model.h"
#include "voxlet/repo.h"

namespace voxlet {

struct MLModelConfigurationUtils {
  // The given compute units with low-precision accumulation allowed.
  static ml::MLModelConfiguration defaultConfiguration(
      ml::MLComputeUnits computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine);

  // The application-data folder ($XDG_DATA_HOME, else ~/.local/share) joined
  // with "Voxlet/Models"; nothing is created.
  static std::filesystem::path defaultModelsDirectory();
  // The same joined with a repository's cache folder name.
  static std::filesystem::path defaultModelsDirectory(std::string_view repositoryFolderName);
  // The repository's folder, or the models folder itself for none.
  static std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo);
};

// One prediction with the given options; errors pass through unchanged.
std::shared_ptr<ml::MLFeatureProvider> compatPrediction(const ml::MLModel& model, const ml::MLFeatureProvider& input,
                                                        const ml::MLPredictionOptions& options = {});

}  // namespace voxlet
