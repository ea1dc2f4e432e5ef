/*
 * Keeps one loaded set of models and synthesizes speech from copies of it. synthesize takes a copy
 * through loadedModels, calls initialize if there is none, and hands the copy to a synthesizer
 * made for that call. The mutex covers only reading and storing the record.
 */
#include "voxlet/tts/neutts/neutts_manager.h"

#include <algorithm>
#include <cstdio>

#include "voxlet/shared/app_logger.h"

namespace voxlet::tts {
namespace {

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Cuts off the fraction and does not round: 12.9 becomes "12".
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

std::optional<NeuTtsModels> NeuTtsManager::loadedModels() const {
  std::lock_guard lock(mutex_);
  return models_;
}

bool NeuTtsManager::isInitialized() const { return loadedModels().has_value(); }

void NeuTtsManager::initialize(const download::ProgressHandler& progressHandler) {
  if (isInitialized()) return;
  auto models = NeuTtsModels::load(directory_, progressHandler);
  {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
  }
  componentLogger<"NeuTtsManager">().info("NeuTTS-2E models ready");
}

std::string NeuTtsManager::summaryLine(const NeuTtsSynthesizer::Result& r) {
  // For example, 48000 samples read as "2.00s".
  const double seconds = static_cast<double>(r.samples.size()) / 24000.0;
  return "Synthesized " + format("%.2f", seconds) + "s (" + std::to_string(r.codeCount) + " codes): prefill " +
         whole(r.prefillSeconds * 1000) + "ms, decode " +
         format("%.1f", r.decodeSeconds * 1000 / std::max(r.generatedTokenCount, 1)) + "ms/token, codec " +
         whole(r.codecSeconds * 1000) + "ms";
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const std::string& speaker,
                                               const std::string& emotion, float temperature, int topK,
                                               uint64_t seed) {
  auto models = loadedModels();
  if (!models) {
    initialize();
    // initialize either stores a record or throws, and nothing clears it, so this copy holds a
    // value.
    models = loadedModels();
  }
  // Moves the local copy, so the stored models stay for later calls.
  const NeuTtsSynthesizer synthesizer(std::move(*models));
  auto result = synthesizer.synthesize(text, speaker, emotion, temperature, topK, seed);
  componentLogger<"NeuTtsManager">().info(summaryLine(result));
  return Audio{std::move(result.samples), NeuTtsConstants::sampleRate};
}

}  // namespace voxlet::tts
