// RuzuzaVavModelStore: everything the Kokoro engine loads from disk for one
// variant: the seven stage models (each for its stage's compute units), the
// phoneme vocabulary, the voice packs by name, and the language front-ends
// (Mandarin, Japanese and French pipelines, the Spanish exception lexicon).
// Files come through RuzuzaVavResourceDownloader; everything stays cached
// until cleanup().
//
// Shared by its owners (std::shared_ptr). Downloads and loads run outside the
// store's state lock, one at a time per kind (models, voices, front-ends), so
// overlapping first calls do the work once while reads such as isLoaded()
// answer at once. The stage models are handed out as one immutable table: a
// synthesis keeps the table it started with even when cleanup() runs
// meanwhile. A cleanup() that returns while a download or load is under way
// stands: what that work brings serves its own caller and is not kept.
// Blocking calls for a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "voxlet/ml/ml_model_configuration.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/single_flight.h"
#include "voxlet/tts/kokoro/frontend/french_g2p.h"
#include "voxlet/tts/kokoro/frontend/japanese_g2p.h"
#include "voxlet/tts/kokoro/frontend/mandarin_custom_lexicon.h"
#include "voxlet/tts/kokoro/frontend/mandarin_g2p.h"
#include "voxlet/tts/kokoro/frontend/ruzuzavav_lexicon.h"
#include "voxlet/tts/kokoro/ruzuzavav_constants.h"
#include "voxlet/tts/kokoro/ruzuzavav_synthesizer.h"
#include "voxlet/tts/kokoro/ruzuzavav_vocab.h"
#include "voxlet/tts/shared/tts_compute_unit_preset.h"

namespace voxlet::tts::kokoro {

struct RuzuzaVavComputeUnits {
  using U = ml::MLComputeUnits;
  U albert = U::cpuAndNeuralEngine, postAlbert = U::cpuAndNeuralEngine, alignment = U::cpuAndNeuralEngine,
    prosody = U::cpuAndNeuralEngine, noise = U::cpuAndGPU, vocoder = U::cpuAndNeuralEngine, tail = U::cpuAndGPU;

  static RuzuzaVavComputeUnits allAne();
  static RuzuzaVavComputeUnits aneTailCpu();
  static RuzuzaVavComputeUnits aneTailGpu();
  static RuzuzaVavComputeUnits cpuAndGpu();
  static RuzuzaVavComputeUnits cpuOnly();
  // Noise and Tail on CPU and GPU below OS major version 27, on the CPU from
  // 27 on (this platform reports no such version: below 27).
  static RuzuzaVavComputeUnits defaultUnits(int osMajorVersion = 0);
  static RuzuzaVavComputeUnits fromPreset(TtsComputeUnitPreset preset);

  U forStage(RuzuzaVavStage stage) const;
  bool operator==(const RuzuzaVavComputeUnits&) const = default;
};

class RuzuzaVavModelStore final {
 public:
  using Clock = std::chrono::steady_clock;

  RuzuzaVavModelStore(std::optional<std::filesystem::path> directory, RuzuzaVavComputeUnits computeUnits,
                      RuzuzaVavVariant variant);

  // Downloads (if needed) and loads the seven models and the vocabulary, then
  // the variant's default voice. A failure before the voice leaves the store
  // as it was; a bundle the runtime cannot load is fetched again once.
  void loadIfNeeded();
  // The stage table (empty before loading); holders keep it alive.
  RuzuzaVavModelsPtr models() const;
  ml::MLModelPtr model(RuzuzaVavStage stage) const;
  // Throws modelNotLoaded("vocab.json") when not loaded.
  RuzuzaVavVocab vocabulary() const;
  std::optional<RuzuzaVavVocab> vocab() const;
  bool isLoaded() const;
  std::shared_ptr<const RuzuzaVavVoicePack> voicePack(const std::string& name);

  // What one synthesis runs on, all from one load: a cleanup() at any moment
  // can neither leave it half-filled nor make the synthesis load again.
  struct SynthesisResources {
    RuzuzaVavModelsPtr models;
    std::shared_ptr<const RuzuzaVavVocab> vocab;
    std::shared_ptr<const RuzuzaVavVoicePack> voicePack;
  };
  // Throws loadIfNeeded's errors, modelNotLoaded("vocab.json") and voicePack's errors.
  SynthesisResources resourcesForSynthesis(const std::string& voice);
  std::optional<std::filesystem::path> repoDirectory() const;
  void cleanup();

  // Front-end resources.
  MandarinG2P mandarinG2PPipeline();
  std::shared_ptr<JapaneseG2P> japaneseG2PPipeline();
  std::shared_ptr<FrenchG2P> frenchG2PPipeline();
  RuzuzaVavLexicon spanishLexicon();
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  // Tests move the clock of the Spanish retry pause.
  void setClockForTesting(std::function<Clock::time_point()> now);

  RuzuzaVavVariant variant() const { return variant_; }
  const RuzuzaVavComputeUnits& computeUnits() const { return computeUnits_; }

 private:
  // A model folder and the cleanup generation in which it was read: work
  // begun in one generation publishes nothing into a later one.
  struct Source {
    std::filesystem::path repository;
    uint64_t generation = 0;
  };
  // The loaded models and vocabulary (loading them when needed) and where
  // they came from; a load that a cleanup overtook returns what it loaded
  // without keeping it.
  struct Loaded {
    RuzuzaVavModelsPtr models;
    std::shared_ptr<const RuzuzaVavVocab> vocab;
    Source source;
  };
  Loaded load();
  // A voice pack, from `source` when given (a folder the caller loaded),
  // else from the store's folder.
  std::shared_ptr<const RuzuzaVavVoicePack> voicePackIn(const std::string& name, const std::optional<Source>& source);
  std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory);

  mutable std::recursive_mutex mutex_;  // the state below, never held across a download
  std::mutex loadMutex_;                // the model set's download and load
  SingleFlight<std::string> voiceDownloads_;  // one download per voice pack
  std::mutex frontendMutex_;            // front-end downloads
  AppLogger logger_{"RuzuzaVavModelStore"};
  RuzuzaVavModelsPtr models_ = std::make_shared<const RuzuzaVavModels>();
  std::shared_ptr<const RuzuzaVavVocab> vocab_;
  std::unordered_map<std::string, std::shared_ptr<const RuzuzaVavVoicePack>> voicePacks_;
  std::optional<std::filesystem::path> repoDirectory_;
  uint64_t generation_ = 0;  // advanced by every cleanup()
  std::optional<MandarinG2P> mandarinG2P_;
  std::shared_ptr<JapaneseG2P> japaneseG2P_;
  std::shared_ptr<FrenchG2P> frenchG2P_;
  std::optional<RuzuzaVavLexicon> spanishLexiconCache_;
  std::optional<Clock::time_point> spanishLexiconRetryAfter_;
  MandarinCustomLexicon mandarinCustomLexicon_;
  std::optional<std::filesystem::path> directory_;
  RuzuzaVavComputeUnits computeUnits_;
  RuzuzaVavVariant variant_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

}  // namespace voxlet::tts::kokoro
