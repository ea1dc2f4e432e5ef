/*
 * Locates, fetches and loads the detector's two models. The folder is the models root joined with
 * the repository's folder name; `download` makes sure it is filled and returns it, and `load`
 * turns a folder into a pair of ready models. `downloadAndLoad` chains the two, and no state is
 * kept besides the files on disk.
 */
#include "voxlet/vad/fsmn/fsmn_vad_models.h"

#include "voxlet/asr/shared/bundle_model.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::FsmnVad;

ml::MLModelPtr loadFsmnModel(std::string_view name, const fs::path& folder,
                             const ml::MLModelConfiguration& configuration) {
  return loadBundleModel(name, folder, configuration, "FSMN-VAD");
}

}  // namespace

fs::path FsmnVadModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path FsmnVadModels::modelFolder() { return modelsRootDirectory() / Repo(Repo::fsmnVad).folderName(); }

// The `error_code` overloads report a file system error as false, so a folder that cannot be
// examined counts as absent. Only existence is tested, not content.
bool FsmnVadModels::modelsExist(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / names::preprocessorFile, ec) && fs::exists(folder / names::scorerFile, ec);
}

fs::path FsmnVadModels::download(bool force, const download::ProgressHandler& progressHandler) {
  const fs::path root = modelsRootDirectory();
  const fs::path folder = modelFolder();
  if (force) {
    // A failed removal does not stop the call; the download still runs over whatever is left.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  } else if (modelsExist(folder)) {
    componentLogger<"FsmnVadModels">().info("FSMN-VAD models already present at: " + folder.string());
    return folder;
  }
  componentLogger<"FsmnVadModels">().info("Downloading FSMN-VAD models from HuggingFace...");
  // The hub receives the root, not the model folder, so its folder naming has to agree with
  // `modelFolder()`.
  download::ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, download::DownloadConfig{}, progressHandler);
  return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
  ml::MLModelConfiguration preprocessorConfiguration;
  preprocessorConfiguration.computeUnits = ml::MLComputeUnits::cpuOnly;
  ml::MLModelConfiguration scorerConfiguration;
  scorerConfiguration.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
  FsmnVadModels models;
  // If either load throws, the exception leaves this function, so no half-filled pair is returned.
  models.preprocessor = loadFsmnModel(names::preprocessor, folder, preprocessorConfiguration);
  models.scorer = loadFsmnModel(names::scorer, folder, scorerConfiguration);
  componentLogger<"FsmnVadModels">().info("Loaded FSMN-VAD models");
  return models;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const download::ProgressHandler& progressHandler) {
  return load(download(false, progressHandler));
}

}  // namespace voxlet
