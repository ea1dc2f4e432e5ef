#include "voxlet/tts/chatterbox/chatterbox_manager.h"

#include "voxlet/tts/chatterbox/chatterbox_synthesizer.h"

namespace voxlet::tts {
namespace {

const AppLogger& logger() {
  static const AppLogger l("ChatterboxManager");
  return l;
}

}  // namespace

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory)
    : directory_(std::move(directory)) {}

bool ChatterboxManager::isLoaded() const {
  std::lock_guard lock(mutex_);
  return models_.has_value();
}

void ChatterboxManager::initialize(const download::ProgressHandler& progressHandler) {
  if (isLoaded()) return;
  auto loaded = ChatterboxModels::load(directory_, progressHandler);
  {
    std::lock_guard lock(mutex_);
    models_ = std::move(loaded);
  }
  logger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, uint64_t seed) {
  if (!isLoaded()) initialize();
  std::optional<ChatterboxModels> models;
  {
    std::lock_guard lock(mutex_);
    models = models_;
  }
  if (!models) throw ChatterboxError::processingFailed("models unavailable");
  const ChatterboxSynthesizer synthesizer{*models};
  auto result =
      synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
  logger().info(chatterbox_support::synthesisLogLine(result));
  return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

}  // namespace voxlet::tts
