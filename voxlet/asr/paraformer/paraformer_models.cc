/*
 * Locates, downloads and loads the Core ML bundles and the vocabulary that Paraformer needs. The
 * precision selects the encoder and decoder; the other files are shared. `requiredFiles` feeds the
 * completeness check and both download paths, and `downloadAndLoad` hands `load` to the hub as the
 * step to run on the finished folder.
 */
#include "voxlet/asr/paraformer/paraformer_models.h"

#include "voxlet/asr/shared/bundle_download.h"
#include "voxlet/asr/shared/bundle_model.h"
#include "voxlet/asr/shared/vocabulary_json.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace names = ModelNames::ParaformerZh;

namespace {

}  // namespace

// `load` reads its files from the same folder, so a file it comes to need must be listed here too,
// or a cache without it would pass as complete.
NameSet ParaformerModels::requiredFiles(ParaformerPrecision precision) {
  const bool int8 = precision == ParaformerPrecision::int8;
  return {std::string(names::preprocessorFile), std::string(int8 ? names::encoderInt8File : names::encoderFile),
          std::string(names::cifAlphasFile), std::string(int8 ? names::decoderInt8File : names::decoderFile),
          std::string(names::vocabularyFile)};
}

// The hub keeps the repository under its cache folder name, so that is where
// the models are looked for.
fs::path ParaformerModels::modelsRootDirectory() { return bundleModelsRoot(); }
// Takes no precision: int8 and fp16 files share one folder, which may be complete for one and not
// for the other.
fs::path ParaformerModels::modelFolder() { return bundleFolder(Repo::paraformerLargeZh); }

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
  return download::ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const download::ProgressHandler& progressHandler) {
  // The hub's list for the repository names the models only; the vocabulary
  // is asked for too, or a fresh download could never load.
  BundleDownload bundle{Repo::paraformerLargeZh, std::nullopt,
                        filesBeyondTheHubList(Repo::paraformerLargeZh, std::nullopt, requiredFiles(precision)),
                        "Paraformer",
                        "Downloading Paraformer models from HuggingFace..."};
  // The check looks at this precision's files only, so an fp16 cache does not count as complete
  // for int8.
  return downloadBundle(
      bundle, force, [precision](const fs::path& folder) { return modelsExist(folder, precision); }, progressHandler,
      componentLogger<"ParaformerModels">());
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
  const auto cpu = computeUnitsConfiguration(ml::MLComputeUnits::cpuOnly);
  const auto neural = computeUnitsConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine);
  const bool int8 = precision == ParaformerPrecision::int8;
  ParaformerModels models;
  // These names have no extension, unlike those in `requiredFiles`, so a bundle can be found in
  // compiled form or as a package.
  models.preprocessor = loadBundleModel(names::preprocessor, folder, cpu, "Paraformer");
  models.encoder = loadBundleModel(int8 ? names::encoderInt8 : names::encoder, folder, neural, "Paraformer");
  models.cifAlphas = loadBundleModel(names::cifAlphas, folder, neural, "Paraformer");
  models.decoder = loadBundleModel(int8 ? names::decoderInt8 : names::decoder, folder, neural, "Paraformer");
  // Read last, so a bad vocabulary is reported only after all four models have loaded.
  models.vocabulary = readArrayOrObjectVocabulary(folder / names::vocabularyFile);
  componentLogger<"ParaformerModels">().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                                             ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const download::ProgressHandler& progressHandler) {
  const fs::path folder = modelFolder();
  // The loader may run again after a failed attempt. It builds a new value each time, so nothing
  // from the first attempt is kept. It captures locals by reference and is meant to run before
  // this call returns.
  return download::ModelHub::loadWithRecovery<ParaformerModels>(
      Repo::paraformerLargeZh, modelsRootDirectory(), requiredFiles(precision), std::nullopt,
      download::DownloadConfig{}, progressHandler, [&] { return load(folder, precision); });
}

}  // namespace voxlet
