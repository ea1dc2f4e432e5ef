/*
 * Each synthesis works on its own copy of the model set, taken from the shared holder after
 * loading one if there is none. A set that another caller stores meanwhile therefore does not
 * affect a synthesis already under way.
 */
#include "voxlet/tts/chatterbox/chatterbox_manager.h"

#include "voxlet/tts/chatterbox/chatterbox_synthesizer.h"

namespace voxlet::tts {
namespace {

}  // namespace

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory)
    : directory_(std::move(directory)) {}

bool ChatterboxManager::isLoaded() const {
  return models_.has();
}

void ChatterboxManager::initialize(const download::ProgressHandler& progressHandler) {
  if (isLoaded()) return;
  auto loaded = ChatterboxModels::load(directory_, progressHandler);
  // Reached only when the whole load has succeeded, so a load that throws leaves the holder as it
  // was.
  models_.set(std::move(loaded));
  componentLogger<"ChatterboxManager">().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, uint64_t seed) {
  if (!isLoaded()) initialize();
  const auto models = models_.get();
  if (!models) throw ChatterboxError::processingFailed("models unavailable");
  const ChatterboxSynthesizer synthesizer{*models};
  auto result =
      synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
  // The log line reads the result, so it is built before the samples are moved out.
  componentLogger<"ChatterboxManager">().info(chatterbox_support::synthesisLogLine(result));
  return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

}  // namespace voxlet::tts
