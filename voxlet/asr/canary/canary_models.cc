/*
 * Locates, fetches and loads a Canary bundle by way of the shared bundle helpers. downloadAndLoad
 * runs the whole path: download makes the folder complete and returns it, then load builds the
 * four models and the tokenizer from it. modelsExist is the test of completeness that download
 * passes on, so what counts as present depends on the precision.
 */
#include "voxlet/asr/canary/canary_models.h"

#include "voxlet/asr/shared/bundle_download.h"
#include "voxlet/asr/shared/bundle_model.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace names = ModelNames::Canary;

namespace {

}  // namespace

fs::path CanaryModels::modelsRootDirectory() { return bundleModelsRoot(); }

// The hub stores a repository under its cache folder name; loading from any
// other folder would never find what was downloaded.
fs::path CanaryModels::bundleDirectory() { return bundleFolder(Repo::canary1bV2); }

bool CanaryModels::modelsExist(const fs::path& directory, CanaryPrecision precision) {
  // The error_code form of exists does not throw on a file system error; such an entry simply
  // counts as missing. Only existence is tested, and contents are first read in load.
  std::error_code ec;
  for (const auto& name : names::requiredModels(precision))
    if (!fs::exists(directory / name, ec)) return false;
  return true;
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force,
                                const download::ProgressHandler& progressHandler) {
  BundleDownload bundle{Repo::canary1bV2, std::string(rawValue(precision)), {}, "Canary",
                        "Downloading Canary models (" + std::string(rawValue(precision)) + ") from HuggingFace..."};
  // downloadBundle asks about a folder alone, so the lambda carries the precision along. A folder
  // complete for int4 may still be incomplete for fp16.
  return downloadBundle(
      bundle, force, [precision](const fs::path& folder) { return modelsExist(folder, precision); }, progressHandler,
      componentLogger<"CanaryModels">());
}

CanaryModels CanaryModels::load(const fs::path& directory, CanaryPrecision precision) {
  // Encoder and decoder share one configuration that follows the precision; the preprocessor and
  // the projection have fixed units whatever the precision.
  const auto preprocessorConfiguration = computeUnitsConfiguration(ml::MLComputeUnits::cpuOnly);
  const auto encoderDecoderConfiguration = computeUnitsConfiguration(canaryEncoderDecoderComputeUnits(precision));
  const auto projectionConfiguration = computeUnitsConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine);
  CanaryModels models;
  models.preprocessor = loadBundleModel(names::preprocessor, directory, preprocessorConfiguration, "Canary");
  models.encoder = loadBundleModel(canaryEncoderName(precision), directory, encoderDecoderConfiguration, "Canary");
  models.decoder = loadBundleModel(canaryDecoderName(precision), directory, encoderDecoderConfiguration, "Canary");
  models.projection = loadBundleModel(names::projection, directory, projectionConfiguration, "Canary");
  // Read after the four models, so when both a model and the vocabulary are absent the error is
  // about the model. Any throw leaves before the return, and the caller never gets a partly filled
  // bundle.
  models.tokenizer = std::make_shared<const Tokenizer>(directory / names::vocabularyFile);
  componentLogger<"CanaryModels">().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
  return models;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision,
                                           const download::ProgressHandler& progressHandler) {
  // `force` is false, so a complete folder is loaded without a new download. A failed download
  // throws before load begins.
  return load(download(precision, false, progressHandler), precision);
}

}  // namespace voxlet
