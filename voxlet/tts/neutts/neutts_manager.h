// NeuTtsManager: the public face of the NeuTts engine. It loads the engine's
// models once (explicitly through initialize, or on the first synthesis) and
// speaks a text with one of the built-in speakers and emotions, returning
// mono samples at 24 kHz. Each synthesis runs on a fresh NeuTtsSynthesizer
// over the shared, immutable models and logs one summary line.
//
// Any thread may call in. The lock guards only the loaded record and is never
// held across a download, a load or a prediction, so calls may interleave;
// a call that finds no models starts a load of its own and the record stored
// last stays. A failed load leaves the manager without models; the next call
// tries again. Blocking calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/tts/neutts/neutts_constants.h"
#include "voxlet/tts/neutts/neutts_models.h"
#include "voxlet/tts/neutts/neutts_synthesizer.h"

namespace voxlet::tts {

class NeuTtsManager {
 public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = NeuTtsConstants::sampleRate;
    bool operator==(const Audio&) const = default;
  };

  // `directory` replaces the default cache root (the synthesis cache's
  // "Models"); the engine's published form takes none.
  explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt)
      : directory_(std::move(directory)) {}

  // Loads the models unless they are loaded; NeuTtsModels::load's errors.
  void initialize(const download::ProgressHandler& progressHandler = nullptr);
  // Loads the models first when needed (without progress reports), then
  // synthesizes; the errors of the loader, the prompt and the synthesizer
  // pass through unchanged.
  Audio synthesize(const std::string& text, const std::string& speaker = std::string(NeuTtsConstants::defaultSpeaker),
                   const std::string& emotion = std::string(NeuTtsConstants::defaultEmotion),
                   float temperature = NeuTtsConstants::temperature, int topK = NeuTtsConstants::topK,
                   uint64_t seed = 0);

  bool isInitialized() const;

  // The summary line of one synthesis.
  static std::string summaryLine(const NeuTtsSynthesizer::Result& result);

 private:
  std::optional<NeuTtsModels> loadedModels() const;

  const std::optional<std::filesystem::path> directory_;
  mutable std::mutex mutex_;
  std::optional<NeuTtsModels> models_;
};

}  // namespace voxlet::tts
