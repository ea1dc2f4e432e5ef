// Supertonic3Manager: the front door of the Supertonic3 engine. Created with
// a cache folder, compute units and a vector-estimator choice, it downloads
// and loads its models once (initialize), then speaks a text of any length in
// one of 32 languages with a voice style (obtained beforehand from
// Supertonic3ResourceDownloader::loadVoiceStyle): the text is chunked, each
// chunk synthesized in turn, and the chunks joined with a fixed silence.
// Output: mono float samples at the model set's rate (44.1 kHz by default).
//
// Every chunk fits the models' 128 text positions: a chunk that normalizes to
// more (Korean syllables decompose into two or three jamo) is cut further, so
// no text is dropped.
//
// Operations may be called from any thread; state changes are serialised by
// a lock never held across model work, so two syntheses may interleave and a
// cleanup makes a running synthesis fail with notInitialized at its next
// model.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model_configuration.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/supertonic3/supertonic3_constants.h"
#include "voxlet/tts/supertonic3/supertonic3_synthesizer.h"

namespace voxlet::tts {

class Supertonic3ModelStore;

class Supertonic3Manager final {
 public:
  Supertonic3Manager(std::optional<std::filesystem::path> directory, ml::MLComputeUnits computeUnits,
                     Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice());

  // A manager, initialised; initialize's errors propagate.
  static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory, ml::MLComputeUnits computeUnits,
      Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice());

  bool isAvailable() const;
  // Downloads what is missing and loads the models; nothing when ready.
  // Throws the store's errors and unicodeIndexerLoadFailed.
  void initialize();
  // Throws Supertonic3Error: notInitialized, emptyText (blank text),
  // invalidArgument (totalSteps below 0, a silence that is not finite or too
  // long), textTooLong (one character needing more than 128 positions),
  // unsupportedLanguage and the synthesizer's errors. No partial result.
  Supertonic3Result synthesize(const std::string& text, const std::string& language,
                               const Supertonic3VoiceStyle& style,
                               int totalSteps = Supertonic3Constants::defaultTotalSteps,
                               float speed = Supertonic3Constants::defaultSpeed,
                               float silenceDuration = Supertonic3Constants::defaultSilenceDuration);
  // Unloads the models; the cached files stay.
  void cleanup();

  // The chunks a text is spoken in: the chunker's, each cut further until its
  // normalized form fits the text positions.
  static std::vector<std::string> speakableChunks(const std::string& text, const std::string& language);

  // The tests' random source for the latent noise (default: the system's).
  void setRandomSourceForTesting(Supertonic3LatentSampler::RandomSource rng) { rng_ = std::move(rng); }

 private:
  mutable std::mutex mutex_;
  AppLogger logger_{"Supertonic3Manager"};
  const std::optional<std::filesystem::path> directory_;
  const ml::MLComputeUnits computeUnits_;
  const Supertonic3VectorEstimator vectorEstimatorOption_;
  std::shared_ptr<Supertonic3ModelStore> store_;
  std::optional<Supertonic3Synthesizer> synthesizer_;
  Supertonic3LatentSampler::RandomSource rng_ = Supertonic3LatentSampler::systemRandom;
};

}  // namespace voxlet::tts
