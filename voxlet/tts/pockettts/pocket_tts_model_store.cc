#include "voxlet/tts/pockettts/pocket_tts_model_store.h"

#include <chrono>
#include <cstdio>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/pockettts/pocket_tts_resource_downloader.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;
using Kind = PocketTtsLayerKeys::ModelKind;

const AppLogger& logger() {
  static const AppLogger log("com.voxlet.tts", "PocketTtsModelStore");
  return log;
}

std::string seconds(std::chrono::steady_clock::time_point since) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
  return text;
}

ml::MLModelPtr open(const fs::path& root, const std::string& file, ml::MLComputeUnits units) {
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  auto model = ml::MLModel::load(root / file, configuration);
  logger().info("Loaded " + file + " (computeUnits=" + pocketTtsLabel(model->configuration().computeUnits) + ")");
  return model;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits) {}

void PocketTtsModelStore::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  if (loaded_) return;
  const fs::path root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_);
  logger().info("Loading PocketTTS CoreML models (language=" + std::string(rawValue(language_)) +
                ", precision=" + (precision_ == PocketTtsPrecision::fp16 ? "fp16" : "int8") + ")...");
  if (placement_ == PocketTtsModelPlacement::aneState)
    throw PocketTTSError::processingFailed(
        "PocketTTS `.aneState` placement requires multifunction models, which this model runtime cannot open");

  // Everything is assembled aside and kept only once every step succeeded.
  const auto started = std::chrono::steady_clock::now();
  const auto units = computeUnits_.resolved(placement_);
  const bool ane = placement_ == PocketTtsModelPlacement::ane;
  PocketTtsModelSet set;
  set.condModel = open(root, ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc", units.conditioner);
  set.stepModel = open(root,
                       ane ? "flowlm_step_ane.mlmodelc" : ModelNames::PocketTTS::flowlmStepFile(precision_),
                       units.flowLM);
  set.flowModel = open(root, "flow_decoder_fused.mlmodelc", units.flowDecoder);
  set.mimiModel = open(root, "mimi_decoder.mlmodelc", units.mimiDecoder);
  set.condPrefillModel = set.condModel;
  const int layers = transformerLayers(language_);
  if (ane) {
    set.condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::cond);
    set.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowlm);
  } else {
    set.condLayerKeys = PocketTtsLayerKeys::discover(*set.condModel, Kind::cond, layers, "cond_prefill");
    set.flowlmLayerKeys = PocketTtsLayerKeys::discover(*set.stepModel, Kind::flowlm, layers, "flowlm_step");
  }
  set.condPrefillLayerKeys = set.condLayerKeys;
  set.mimiKeys = PocketTtsMimiKeys::discover(*set.mimiModel);
  logger().info("All PocketTTS models loaded in " + seconds(started) + "s");
  set.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
  logger().info("PocketTTS constants loaded");
  set.languageRoot = root;
  loaded_ = std::move(set);
}

bool PocketTtsModelStore::isLoaded() const {
  std::lock_guard lock(mutex_);
  return loaded_.has_value();
}

PocketTtsModelSet PocketTtsModelStore::models() const {
  std::lock_guard lock(mutex_);
  if (!loaded_) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
  return *loaded_;
}

fs::path PocketTtsModelStore::repoDir() const {
  std::lock_guard lock(mutex_);
  if (!loaded_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
  return *loaded_->languageRoot;
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& voice) {
  std::lock_guard lock(mutex_);
  if (const auto it = voiceCache_.find(voice); it != voiceCache_.end()) return it->second;
  if (!loaded_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
  auto data = PocketTtsResourceDownloader::ensureVoice(voice, language_, *loaded_->languageRoot);
  voiceCache_[voice] = data;
  return data;
}

}  // namespace voxlet::tts
