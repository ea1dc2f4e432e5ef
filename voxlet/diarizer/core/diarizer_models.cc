/*
 * Two routes fill the same pair of models: one asks the model hub for them by name, the other
 * hands two given folders straight to the ML runtime. The hub-backed entry points all end in
 * `download`, which takes both models out of the map the hub loader returns and throws if either
 * is absent. Both routes put in defaults for omitted arguments and time themselves with a
 * monotonic clock. A caller gets either a complete set or an exception, because the set is
 * returned only after both models are in place.
 */
#include "voxlet/diarizer/core/diarizer_models.h"

#include <chrono>
#include <cstdlib>

#include "voxlet/diarizer/diarizer_error.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/log_numbers.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;

fs::path DiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo>(Repo::diarizer));
}

ml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
  // The environment is read again on each call, so a change to it affects the next load without a
  // restart.
  const bool ci = std::getenv("CI") != nullptr;
  return MLModelConfigurationUtils::defaultConfiguration(ci ? ml::MLComputeUnits::cpuAndNeuralEngine
                                                            : ml::MLComputeUnits::all);
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& directory,
                                        const std::optional<ml::MLModelConfiguration>& configuration,
                                        const download::ProgressHandler& progressHandler) {
  const AppLogger logger("DiarizerModels");
  logger.info("Checking for diarizer models...");
  const auto start = std::chrono::steady_clock::now();
  const fs::path folder = directory.value_or(defaultModelsDirectory());
  const ml::MLModelConfiguration config = configuration.value_or(defaultConfiguration());
  const auto& names = requiredModelNames();
  // The loader gets the parent because it adds the repository's folder itself: /a/custom is passed
  // as /a. A trailing separator shifts this by one level, since the parent of /a/custom/ is
  // /a/custom.
  const auto models = download::ModelHub::loadModels(Repo::diarizer, std::vector<std::string>(names.begin(), names.end()),
                                                     folder.parent_path(), config.computeUnits, std::nullopt,
                                                     download::DownloadConfig{}, progressHandler);
  // An absent name and a null entry count as the same failure, so no null model leaves this
  // function.
  auto take = [&](std::string_view file) {
    auto it = models.find(std::string(file));
    if (it == models.end() || !it->second) throw DiarizerError(DiarizerError::Kind::modelDownloadFailed);
    return it->second;
  };
  DiarizerModels set;
  set.segmentationModel = take(ModelNames::Diarizer::segmentationFile);
  set.embeddingModel = take(ModelNames::Diarizer::embeddingFile);
  set.compilationDuration = secondsSince(start);
  return set;
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& directory,
                                    const std::optional<ml::MLModelConfiguration>& configuration,
                                    const download::ProgressHandler& progressHandler) {
  return download(directory.value_or(defaultModelsDirectory()), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& directory,
                                                const std::optional<ml::MLModelConfiguration>& configuration,
                                                const download::ProgressHandler& progressHandler) {
  // No check happens here; reusing cached files is left to the hub loader that `download` calls.
  return download(directory, configuration, progressHandler);
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<ml::MLModelConfiguration>& configuration) {
  const AppLogger logger("DiarizerModels");
  logger.info("Loading predownloaded models");
  const ml::MLModelConfiguration config = configuration.value_or(defaultConfiguration());
  const auto start = std::chrono::steady_clock::now();
  DiarizerModels set;
  // Segmentation loads first, so if it throws, the embedding folder is never opened.
  set.segmentationModel = ml::MLModel::load(localSegmentationModel, config);
  set.embeddingModel = ml::MLModel::load(localEmbeddingModel, config);
  set.compilationDuration = secondsSince(start);
  return set;
}

}  // namespace voxlet
