// ChatterboxNanoManager: the front door of Chatterbox Nano. Created for one
// output capacity, it loads that capacity's model set once (initialize, or
// the first synthesize) and turns an English text into 24 kHz mono samples,
// logging the time of each stage.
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

#include "voxlet/tts/chatterbox/chatterbox_loaded_models.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_models.h"

namespace voxlet::tts {

class ChatterboxNanoManager final {
 public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = ChatterboxNanoConstants::sampleRate;
  };

  // `directory` is the cache root the model set is read from (default:
  // "Models" in the synthesis cache).
  explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard,
                                 std::optional<std::filesystem::path> directory = std::nullopt);

  void initialize(const download::ProgressHandler& progressHandler = nullptr);
  Audio synthesize(const std::string& text, float temperature = ChatterboxNanoConstants::temperature,
                   int topK = ChatterboxNanoConstants::topK, float topP = ChatterboxNanoConstants::topP,
                   float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty, uint64_t seed = 0);
  bool isLoaded() const;
  ChatterboxNanoOutputCapacity outputCapacity() const { return outputCapacity_; }

 private:
  const ChatterboxNanoOutputCapacity outputCapacity_;
  const std::optional<std::filesystem::path> directory_;
  ChatterboxLoadedModels<ChatterboxNanoModels> models_;
};

}  // namespace voxlet::tts
