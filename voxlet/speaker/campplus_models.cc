/*
 * Finds the two CAM++ graphs in the model cache, fetches them when they are missing and loads them
 * into one value. downloadAndLoad() passes the folder returned by download() straight to load().
 * The two steps judge a folder differently: download() skips the fetch only when both compiled
 * bundles exist, while load() also takes packages. A folder holding only packages therefore loads
 * directly, but is fetched again through download().
 */
#include "voxlet/speaker/campplus_models.h"

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/ml/model_compiler.h"
#include "voxlet/model_names.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/ml_model_configuration_utils.h"
#include "voxlet/speaker/campplus_fbank.h"

namespace voxlet {

namespace fs = std::filesystem;

namespace {

// Prefers the compiled bundle, which needs no compile step, and falls back to the package. With
// the error_code overloads, a file-system error counts as absent, so it ends in the "not found"
// error rather than a filesystem exception.
ml::MLModelPtr loadCampPlusModel(const std::string& name, const fs::path& folder,
                                 const ml::MLModelConfiguration& configuration) {
  std::error_code ec;
  const fs::path compiled = folder / (name + ".mlmodelc");
  if (fs::exists(compiled, ec)) return ml::MLModel::load(compiled, configuration);
  const fs::path package = folder / (name + ".mlpackage");
  if (fs::exists(package, ec)) return ml::loadModelPackage(package, configuration);
  throw ASRError::processingFailed("CAM++ model not found: " + name);
}

}  // namespace

fs::path CampPlusModels::modelsDirectory() {
  // The folder the hub download writes the repository into, so that the
  // presence test and the loader look where the files land.
  return MLModelConfigurationUtils::defaultModelsDirectory() / Repo(Repo::campPlus).folderName();
}

CampPlusModels CampPlusModels::downloadAndLoad(const download::ProgressHandler& progressHandler) {
  return load(download(false, progressHandler));
}

fs::path CampPlusModels::download(bool force, const download::ProgressHandler& progressHandler) {
  const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
  const fs::path folder = modelsDirectory();
  if (force) {
    std::error_code ec;
    // The old files go before the fetch starts, so a forced download that then fails does not
    // leave the previous models to fall back on.
    fs::remove_all(folder, ec);
  } else if (modelsExist(folder)) {
    componentLogger<"CampPlusModels">().info("CAM++ models already present at: " + folder.string());
    return folder;
  }
  componentLogger<"CampPlusModels">().info("Downloading CAM++ models from HuggingFace...");
  // Takes the models root, not the CAM++ folder, because the hub download adds the repository's
  // folder itself.
  download::ModelHub::download(Repo::campPlus, root, std::nullopt, {}, download::DownloadConfig{}, progressHandler);
  return folder;
}

// The kernel is registered before either graph loads, so that a preprocessor naming it can be
// resolved; repeated calls register it once. An exception from either load leaves the caller with
// no half-filled value.
CampPlusModels CampPlusModels::load(const fs::path& folder) {
  // The published preprocessor is our own filterbank front end on this machine.
  registerCampPlusPreprocessorKernel();
  ml::MLModelConfiguration cpuOnly, cpuAndGPU;
  cpuOnly.computeUnits = ml::MLComputeUnits::cpuOnly;
  cpuAndGPU.computeUnits = ml::MLComputeUnits::cpuAndGPU;
  CampPlusModels models;
  models.preprocessor = loadCampPlusModel(std::string(ModelNames::CampPlus::preprocessor), folder, cpuOnly);
  models.model = loadCampPlusModel(std::string(ModelNames::CampPlus::model), folder, cpuAndGPU);
  componentLogger<"CampPlusModels">().info("Loaded CAM++ speaker-embedding models");
  return models;
}

bool CampPlusModels::modelsExist(const fs::path& folder) {
  std::error_code ec;
  // Tests only that both paths exist, without looking inside them. A file-system error reads as
  // missing and so leads to a download.
  return fs::exists(folder / ModelNames::CampPlus::preprocessorFile, ec) &&
         fs::exists(folder / ModelNames::CampPlus::modelFile, ec);
}

}  // namespace voxlet
