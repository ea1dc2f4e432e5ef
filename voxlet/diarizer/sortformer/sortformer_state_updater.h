// SortformerStateUpdater: after each model step, decides what the model
// remembers for the next chunk. The chunk's core frames join the FIFO; when the
// FIFO overflows its oldest frames move to the speaker cache, and when the cache
// overflows it is compressed back to spkcacheLen frames by scoring every cached
// frame for every speaker and keeping the best, with a few slots per speaker
// holding the mean embedding of silence. The update also splits the model's
// probabilities into the chunk's final and tentative frames.
//
// A stateless value: everything it changes is the state passed in, which the
// caller (the diarizer, under its lock) owns exclusively. Scores and embeddings
// are single precision.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "voxlet/diarizer/sortformer/sortformer_types.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class SortformerStateUpdater {
 public:
  explicit SortformerStateUpdater(const SortformerConfig& config);

  const SortformerConfig& config() const { return config_; }

  // `chunk`: the model's embeddings of the chunk's left context, core and right
  // context frames. `preds`: probabilities of the cache frames, the FIFO frames
  // and the chunk's frames, in that order. Contexts are in output frames.
  // Throws SortformerError(insufficientChunkLength / insufficientPredsLength)
  // when the arrays are too short; the FIFO's probabilities may already have
  // been refreshed then, nothing else changed.
  StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                        std::span<const float> preds, int64_t leftContext,
                                        int64_t rightContext) const;

  static std::vector<float> applySigmoid(std::span<const float> values);

  // The steps of the update, public so that each can be checked on chosen values.
  void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                            std::span<const float> preds, int64_t frameCount) const;
  void compressSpkcache(SortformerStreamingState& state) const;
  std::vector<float> getLogPredScores(std::span<const float> preds, int64_t frameCount) const;
  void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int64_t frameCount,
                        int64_t minPosScores) const;
  void boostTopKScores(std::vector<float>& scores, int64_t frameCount, int64_t k, float scaleFactor) const;
  struct TopK {
    std::vector<int64_t> indices;
    std::vector<bool> isDisabled;
  };
  TopK getTopKIndices(std::span<const float> scores, int64_t frameCount, int64_t k) const;

 private:
  AppLogger logger_;
  SortformerConfig config_;
};

}  // namespace voxlet
