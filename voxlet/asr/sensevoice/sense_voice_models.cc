/*
 * Finds, downloads and loads the preprocessor, one encoder and the vocabulary as a set chosen by
 * encoder precision. requiredFiles defines that set for the existence check, the download and the
 * recovery load alike, so they agree on what a complete folder is. downloadAndLoad hands load to
 * the hub as a callback, while load itself works on a folder that is already filled.
 */
#include "voxlet/asr/sensevoice/sense_voice_models.h"

#include "voxlet/asr/shared/bundle_download.h"
#include "voxlet/asr/shared/bundle_model.h"
#include "voxlet/asr/shared/vocabulary_json.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace names = ModelNames::SenseVoice;

namespace {

}  // namespace

// For int8 this gives SenseVoicePreprocessor.mlmodelc, SenseVoiceSmall_int8.mlmodelc and
// vocab.json.
NameSet SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
  return {std::string(names::preprocessorFile), senseVoiceEncoderName(precision) + ".mlmodelc",
          std::string(names::vocabularyFile)};
}

// The hub keeps the repository under its cache folder name, so that is where
// the models are looked for.
fs::path SenseVoiceModels::modelsRootDirectory() { return bundleModelsRoot(); }
fs::path SenseVoiceModels::modelFolder() { return bundleFolder(Repo::senseVoiceSmall); }

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  // True only when none of this precision's files is reported incomplete; a folder with just the
  // int8 encoder does not pass for fp32.
  return download::ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const download::ProgressHandler& progressHandler) {
  const std::string variant(rawValue(precision));
  // The hub's list for the repository names the models only; the vocabulary
  // is asked for too, or a fresh download could never load.
  BundleDownload bundle{Repo::senseVoiceSmall, variant,
                        filesBeyondTheHubList(Repo::senseVoiceSmall, variant, requiredFiles(precision)), "SenseVoice",
                        "Downloading SenseVoice models from HuggingFace..."};
  // The presence check is tied to the requested precision, so a folder holding only another
  // encoder does not count as already downloaded.
  return downloadBundle(
      bundle, force, [precision](const fs::path& folder) { return modelsExist(folder, precision); }, progressHandler,
      componentLogger<"SenseVoiceModels">());
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  const auto cpu = computeUnitsConfiguration(ml::MLComputeUnits::cpuOnly);
  // Only fp32 may also use the GPU; fp16 and int8 stay on the CPU and the Neural Engine.
  const auto encoderConfiguration = computeUnitsConfiguration(
      precision == SenseVoiceEncoderPrecision::fp32 ? ml::MLComputeUnits::all : ml::MLComputeUnits::cpuAndNeuralEngine);
  SenseVoiceModels models;
  models.preprocessor = loadBundleModel(names::preprocessor, folder, cpu, "SenseVoice");
  // Throws an ASRError naming the encoder when the folder holds it neither as .mlmodelc nor as
  // .mlpackage.
  models.encoder = loadBundleModel(senseVoiceEncoderName(precision), folder, encoderConfiguration, "SenseVoice");
  models.vocabulary = readArrayOrObjectVocabulary(folder / names::vocabularyFile);
  componentLogger<"SenseVoiceModels">().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                                             ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const download::ProgressHandler& progressHandler) {
  const fs::path folder = modelFolder();
  // The callback reads the folder computed above, not a path from the hub, so modelsRootDirectory
  // and modelFolder must keep pointing into the same tree.
  return download::ModelHub::loadWithRecovery<SenseVoiceModels>(
      Repo::senseVoiceSmall, modelsRootDirectory(), requiredFiles(precision), std::string(rawValue(precision)),
      download::DownloadConfig{}, progressHandler, [&] { return load(folder, precision); });
}

}  // namespace voxlet
