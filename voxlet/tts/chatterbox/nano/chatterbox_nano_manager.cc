/*
 * Loads a model set on first need and runs each synthesis on it through a synthesizer made for
 * that call. The model holder is the only state that changes, and it is set only after a load has
 * fully succeeded.
 */
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_manager.h"

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_synthesizer.h"

namespace voxlet::tts {
namespace {

}  // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::optional<std::filesystem::path> directory)
    : outputCapacity_(outputCapacity), directory_(std::move(directory)) {}

bool ChatterboxNanoManager::isLoaded() const {
  return models_.has();
}

void ChatterboxNanoManager::initialize(const download::ProgressHandler& progressHandler) {
  // A repeated call returns before the progress handler is used.
  if (isLoaded()) return;
  auto loaded = ChatterboxNanoModels::load(directory_, outputCapacity_, progressHandler);
  models_.set(std::move(loaded));
  componentLogger<"ChatterboxNanoManager">().info("Chatterbox Nano models ready (" +
                                                  std::string(rawValue(outputCapacity_)) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, float temperature, int topK,
                                                               float topP, float repetitionPenalty, uint64_t seed) {
  if (!isLoaded()) initialize();
  const auto models = models_.get();
  // isLoaded and get are separate steps, so the result is tested again before it is dereferenced.
  if (!models) throw ChatterboxError::processingFailed("models unavailable");
  const ChatterboxNanoSynthesizer synthesizer{*models};
  auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
  // The log line must be built before the samples are moved out of the result below.
  componentLogger<"ChatterboxNanoManager">().info(chatterbox_support::synthesisLogLine(result));
  return {std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

}  // namespace voxlet::tts
