// StyleTTS2Manager: the front door of the StyleTTS2 engine, speech in the
// voice of a short reference recording. Created with an optional model
// folder and compute units, it downloads and loads everything once
// (initialize), then speaks English text, an IPA phoneme string or token ids,
// with the voice given as an audio file or a precomputed reference mel.
// Output: mono float samples at 24 kHz. Long phoneme strings are cut into
// chunks of at most 255 characters, each synthesized with the same voice,
// weights and seed and joined end to end.
//
// With its own model folder the engine keeps its whole front end there: the
// grapheme-to-phoneme model and the lexicon are read from the folder's
// "kokoro" folder, not the default cache.
//
// Operations may be called from any thread; state changes are serialised by
// a lock never held across model work. A cleanup during a synthesis makes it
// fail with notInitialized at its next model; a cleanup during initialize()
// stands, and that initialize() returns with the manager not available.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model_configuration.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/styletts2/styletts2_mel_extractor.h"
#include "voxlet/tts/styletts2/styletts2_phonemizer.h"
#include "voxlet/tts/styletts2/styletts2_synthesizer.h"

namespace voxlet::tts {

class StyleTTS2ModelStore;

class StyleTTS2Manager final {
 public:
  StyleTTS2Manager(std::optional<std::filesystem::path> directory, ml::MLComputeUnits computeUnits);

  static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                             ml::MLComputeUnits computeUnits);

  bool isAvailable() const;
  // Downloads and loads the models and the English front end; nothing when
  // ready. Throws the store's and the downloader's errors and the
  // grapheme-to-phoneme model's load error. A lexicon that cannot be read
  // leaves a model-only phonemizer (logged).
  void initialize();

  // Each throws StyleTTS2Error: notInitialized, phonemizationFailed (text),
  // unsupportedReferenceAudio, and the synthesizer's errors. No partial audio.
  std::vector<float> synthesizeText(const std::string& text, const std::filesystem::path& referenceAudio, float alpha,
                                    float beta, uint64_t noiseSeed);
  std::vector<float> synthesizeIpa(const std::string& ipa, const std::filesystem::path& referenceAudio, float alpha,
                                   float beta, uint64_t noiseSeed);
  std::vector<float> synthesizeTokens(const std::vector<int32_t>& tokenIds, const std::filesystem::path& referenceAudio,
                                      float alpha, float beta, uint64_t noiseSeed);
  std::vector<float> synthesizeTokens(const std::vector<int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                      int64_t referenceMelFrames, float alpha, float beta, uint64_t noiseSeed);
  // The reference mel of a recording, to reuse across calls.
  StyleTTS2MelExtractor::Mel referenceMel(const std::filesystem::path& referenceAudio);
  void cleanup();

 private:
  struct Engine {
    std::shared_ptr<StyleTTS2ModelStore> store;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
  };
  Engine engine() const;
  std::vector<float> loadReferenceAudio(const std::filesystem::path& url) const;
  StyleTTS2MelExtractor::Mel voiceMel(const Engine& e, const std::filesystem::path& referenceAudio) const;

  mutable std::mutex mutex_;
  uint64_t generation_ = 0;  // advanced by every cleanup()
  AppLogger logger_{"StyleTTS2Manager"};
  const std::optional<std::filesystem::path> directory_;
  const ml::MLComputeUnits computeUnits_;
  Engine engine_;
};

}  // namespace voxlet::tts
