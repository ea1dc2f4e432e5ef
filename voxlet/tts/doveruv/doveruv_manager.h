// DoveruvManager: the front door of the Doveruv synthesis engine. Configured
// with a model size, an optional cache folder, compute units, a noise scale
// and a speed, it loads its models and English front end once, and turns
// English text, or a phoneme string, into 24 kHz mono samples: the phonemes
// are cut into chunks of at most 240 characters, each chunk is synthesized
// with the seed plus its index, and the chunks are joined by silences whose
// length follows the punctuation ending the chunk before.
//
// When the English front end cannot be loaded the engine still starts and
// speaks phoneme strings. Operations may be called from any thread; state
// changes are serialised by a lock that is never held across model work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/ml/ml_model_configuration.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/doveruv/doveruv_constants.h"
#include "voxlet/tts/doveruv/doveruv_synthesizer.h"
#include "voxlet/tts/styletts2/styletts2_phonemizer.h"

namespace voxlet::tts {

class DoveruvModelStore;

class DoveruvManager final {
 public:
  static constexpr int sampleRate = DoveruvConstants::sampleRate;

  DoveruvManager(DoveruvVariant variant, std::optional<std::filesystem::path> directory,
                 ml::MLComputeUnits computeUnits, float noiseScale, float speed);

  // An engine with the default noise scale and speed, initialised.
  static std::unique_ptr<DoveruvManager> downloadAndCreate(DoveruvVariant variant,
                                                           std::optional<std::filesystem::path> directory,
                                                           ml::MLComputeUnits computeUnits);

  // Downloads and loads what is missing; throws the model store's errors.
  void initialize();
  // Throws DoveruvError: notInitialized, phonemizationFailed, and those of
  // synthesize(ipa).
  std::vector<float> synthesizeText(std::string_view text, uint64_t noiseSeed);
  // Throws DoveruvError: notInitialized, inputProcessingFailed (nothing
  // speakable), and the synthesizer's errors; no partial audio.
  std::vector<float> synthesizeIpa(std::string_view ipa, uint64_t noiseSeed);
  void cleanup();
  bool isAvailable() const;

  // Zero samples after a chunk, by its last character (spaces and tabs trimmed).
  static int pauseSamples(std::string_view chunk);

 private:
  mutable std::mutex mutex_;
  AppLogger logger_{"DoveruvManager"};
  const DoveruvVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const ml::MLComputeUnits computeUnits_;
  const float noiseScale_;
  const float speed_;
  std::shared_ptr<DoveruvModelStore> store_;
  std::optional<DoveruvSynthesizer> synthesizer_;
  std::optional<StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace voxlet::tts
