// ChatterboxManager: the front door of multilingual Chatterbox. It loads the
// model set once (initialize, or the first synthesize) and turns one text in
// one language into 24 kHz mono samples, logging the time of each stage.
//
// Operations may be called from any thread. A lock guards the model set and
// is never held across loading or synthesis, so syntheses may run side by
// side and callers that find no models while a first load runs start loads
// of their own (the last to finish stays). A failed load leaves the manager
// without models; the next call tries again. Errors reach the caller
// unchanged (ChatterboxError, download and model-loading errors).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_loaded_models.h"
#include "voxlet/tts/chatterbox/chatterbox_models.h"

namespace voxlet::tts {

class ChatterboxManager final {
 public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = ChatterboxConstants::sampleRate;
  };

  // `directory` is the cache root the model set is read from (default:
  // "Models" in the synthesis cache).
  explicit ChatterboxManager(std::optional<std::filesystem::path> directory = std::nullopt);

  void initialize(const download::ProgressHandler& progressHandler = nullptr);
  Audio synthesize(const std::string& text, const std::string& language = ChatterboxConstants::defaultLanguage,
                   float cfgWeight = ChatterboxConstants::cfgWeight,
                   float temperature = ChatterboxConstants::temperature,
                   float repetitionPenalty = ChatterboxConstants::repetitionPenalty,
                   float minP = ChatterboxConstants::minP, float topP = ChatterboxConstants::topP, uint64_t seed = 0);
  bool isLoaded() const;

 private:
  const std::optional<std::filesystem::path> directory_;
  ChatterboxLoadedModels<ChatterboxModels> models_;
};

}  // namespace voxlet::tts
