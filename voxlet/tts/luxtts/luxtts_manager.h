// LuxTtsManager: the public face of the LuxTts engine, prompt-conditioned
// English synthesis. Given a short prompt recording and its transcript it
// speaks new English text (or ready phoneme strings, or ready token ids) in
// the prompt's voice, as 48 kHz mono samples.
//
// The manager owns the model store, the synthesizer and the English front
// end. initialize() downloads and loads the models once; cleanup() releases
// them (the front end, which needs no models, stays). Operations may be
// called from any thread: state changes are serialised by a lock that is
// never held across downloads or model work, so a synthesis running on one
// thread does not stop another from starting. Errors are LuxTtsError, except
// that front-end file errors come through as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model_configuration.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/luxtts/luxtts_g2p.h"
#include "voxlet/tts/luxtts/luxtts_model_store.h"
#include "voxlet/tts/luxtts/luxtts_synthesizer.h"

namespace voxlet::tts {

class LuxTtsManager final {
 public:
  LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                std::optional<ml::MLComputeUnits> computeUnitsOverride);

  // A manager over the cache directory, initialised.
  static std::unique_ptr<LuxTtsManager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                          std::string variant,
                                                          std::optional<ml::MLComputeUnits> computeUnitsOverride);

  bool isAvailable() const;
  // Downloads and loads once; a failure leaves the manager uninitialised.
  void initialize(const download::ProgressHandler& progressHandler = nullptr);

  LuxTtsSynthesisResult synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                   std::string_view promptText, float speed = LuxTtsConstants::defaultSpeed,
                                   uint64_t seed = LuxTtsConstants::defaultSeed);
  LuxTtsSynthesisResult synthesizePhonemes(std::string_view phonemes, const std::filesystem::path& promptAudio,
                                           std::string_view promptPhonemes,
                                           float speed = LuxTtsConstants::defaultSpeed,
                                           uint64_t seed = LuxTtsConstants::defaultSeed);
  LuxTtsSynthesisResult synthesizeTokenIds(const std::vector<int64_t>& tokenIds,
                                           const std::filesystem::path& promptAudio,
                                           const std::vector<int64_t>& promptTokenIds,
                                           float speed = LuxTtsConstants::defaultSpeed,
                                           uint64_t seed = LuxTtsConstants::defaultSeed);

  // The English front end, built from the package's resources on first use
  // and kept; a failed build is retried on the next call.
  std::shared_ptr<const LuxTtsG2p> englishG2p();
  void cleanup();

 private:
  std::shared_ptr<LuxTtsModelStore> readyStore() const;
  std::vector<float> loadPrompt(const std::filesystem::path& promptAudio) const;
  LuxTtsSynthesisResult run(const std::vector<int>& textIds, const std::vector<int>& promptIds,
                            const std::filesystem::path& promptAudio, float speed, uint64_t seed);

  AppLogger logger_{"LuxTtsManager"};
  const std::optional<std::filesystem::path> directory_;
  const std::string variant_;
  const std::optional<ml::MLComputeUnits> computeUnitsOverride_;
  std::mutex initializeMutex_;
  std::mutex g2pMutex_;
  mutable std::mutex mutex_;
  std::shared_ptr<LuxTtsModelStore> store_;
  std::optional<LuxTtsSynthesizer> synthesizer_;
  std::shared_ptr<const LuxTtsG2p> g2p_;
};

}  // namespace voxlet::tts
