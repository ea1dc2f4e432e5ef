/*
 * Joins a language front-end to the synthesis chain. Text is first resolved to a phoneme string,
 * then text and phoneme calls meet in synthesizePhonemes(), which takes its resources from the
 * store, encodes the string, picks a style and runs the synthesizer. The calls that return bytes
 * wrap the detailed ones and pack their samples as WAV. initialize() is optional warming up, since
 * synthesis asks the store for what it needs. The lock covers the default voice and the cached
 * English phonemizer, and is not held during calls into the store.
 */
#include "voxlet/tts/kokoro/ruzuzavav_manager.h"

#include "voxlet/shared/audio_wav.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {

// directory and computeUnits count only when no modelStore is passed; a given store keeps its own
// settings. The default voice lookup is qualified with kokoro:: because the member of the same
// name would hide it.
RuzuzaVavManager::RuzuzaVavManager(RuzuzaVavVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory, RuzuzaVavComputeUnits computeUnits,
                                   std::shared_ptr<RuzuzaVavModelStore> modelStore)
    : store_(modelStore ? std::move(modelStore)
                        : std::make_shared<RuzuzaVavModelStore>(std::move(directory), computeUnits, variant)),
      variant_(variant),
      defaultVoice_(defaultVoice ? *defaultVoice : std::string(kokoro::defaultVoice(variant))) {}

void RuzuzaVavManager::initialize(const std::optional<std::vector<std::string>>& preloadVoices) {
  // The warning about a macOS build with a faulty neural-network library has
  // no counterpart on this platform: the models run on libtorch.
  store_->loadIfNeeded();
  // Runs after the load because some front-ends, like voicePack() below, fail while the store has
  // no repository directory.
  prepareFrontend();
  if (preloadVoices)
    for (const auto& voice : *preloadVoices) store_->voicePack(voice);
}

bool RuzuzaVavManager::isAvailable() const { return store_->isLoaded(); }

void RuzuzaVavManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(mutex_);
  defaultVoice_ = std::move(voice);
}

std::string RuzuzaVavManager::defaultVoice() const {
  std::lock_guard lock(mutex_);
  return defaultVoice_;
}

RuzuzaVavSynthesisResult RuzuzaVavManager::synthesizePhonemes(const std::string& phonemes,
                                                              const std::optional<std::string>& voice, float speed) {
  // Models, vocabulary and voice taken at once and held for the whole chain:
  // a cleanup meanwhile does not reach them.
  const auto resources = store_->resourcesForSynthesis(voice ? *voice : defaultVoice());
  const auto ids = resources.vocab->encode(phonemes);
  // The style is chosen by the length of the phoneme string itself, not by the number of ids.
  auto [styleS, styleTimbre] = resources.voicePack->slice(RuzuzaVavVocab::phonemeLength(phonemes));
  return RuzuzaVavSynthesizer::synthesize(ids, styleS, styleTimbre, speed, resources.models);
}

RuzuzaVavSynthesisResult RuzuzaVavManager::synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed) {
  auto result = synthesizePhonemes(phonemes, voice, speed);
  result.normalizedText.reset();
  result.phonemes = phonemes;
  return result;
}

std::vector<uint8_t> RuzuzaVavManager::synthesizeFromPhonemes(const std::string& phonemes,
                                                              const std::optional<std::string>& voice, float speed) {
  // Synthesis finishes before wav() is entered, so its errors keep their own kind and only packing
  // failures become audioConversionFailed.
  return wav(synthesizeFromPhonemesDetailed(phonemes, voice, speed));
}

std::vector<uint8_t> RuzuzaVavManager::wav(const RuzuzaVavSynthesisResult& result) {
  try {
    return AudioWAV::data(result.samples, double(result.sampleRate), false);
  } catch (const std::exception& e) {
    throw RuzuzaVavError::audioConversionFailed(e.what());
  }
}

RuzuzaVavSynthesisResult RuzuzaVavManager::synthesizeDetailed(const std::string& text,
                                                              const std::optional<std::string>& voice, float speed) {
  auto [normalized, phonemes] = resolveFrontend(text);
  // phonemes is read here by reference and moved into the result only afterwards; the order must
  // stay.
  auto result = synthesizePhonemes(phonemes, voice, speed);
  result.normalizedText = std::move(normalized);
  result.phonemes = std::move(phonemes);
  return result;
}

std::vector<uint8_t> RuzuzaVavManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                  float speed) {
  return wav(synthesizeDetailed(text, voice, speed));
}

std::string RuzuzaVavManager::phonemes(const std::string& text) { return resolveFrontend(text).second; }

void RuzuzaVavManager::cleanup() {
  store_->cleanup();
  std::lock_guard lock(mutex_);
  // Advanced under the same lock as the reset, so an English phonemizer still being built sees the
  // change and is not cached. The default voice and the custom lexicon survive.
  ++generation_;
  englishPhonemizer_.reset();
}

}  // namespace voxlet::tts::kokoro
