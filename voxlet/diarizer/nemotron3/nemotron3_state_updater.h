// Nemotron3StateUpdater: after each model pass, cuts out the chunk's own
// speaker probabilities at 10 ms, appends the chunk's embeddings to the FIFO,
// and when the FIFO overflows moves its oldest frames into the speaker cache,
// compressing the cache back to its fixed size whenever it would overflow.
// The compression keeps, per speaker, the frames on which the model was most
// sure that this speaker alone was talking, plus rows of the model's learned
// silence embedding, so the model keeps hearing every speaker for the whole
// stream.
//
// A value with no state beyond its configuration; everything it changes is
// the state passed in, owned by the caller (the diarizer). The buffers keep
// their capacity and are rewritten in place, so the model inputs never
// change shape.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "voxlet/diarizer/nemotron3/nemotron3_types.h"

namespace voxlet {

class Nemotron3StateUpdater {
 public:
  // `silenceEmbedding` needs at least preEncoderDims values; the first ones
  // fill cache rows that hold no real frame.
  Nemotron3StateUpdater(const Nemotron3Config& config, std::vector<float> silenceEmbedding);

  const Nemotron3Config& config() const { return config_; }

  // `predictions` / `highResPredictions`: the cache, FIFO and chunk frames
  // (left context first) as sent to the model, at encoder and at output-frame
  // resolution; `chunkEmbeddings`: the chunk's embeddings, left context first;
  // `chunkEncLength`: valid encoder frames of the chunk; lc, rc: the chunk's
  // contexts in encoder frames. Throws Nemotron3Error(invalidState), before
  // changing anything, when an array is shorter than those counts need or the
  // state's buffers do not have the configuration's sizes.
  Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                              int64_t chunkEncLength, std::span<const float> predictions,
                              std::span<const float> highResPredictions, int64_t lc, int64_t rc) const;

  // The chunk's new (core) encoder frames: its valid frames less both contexts.
  int64_t newFrames(int64_t chunkEncLength, int64_t lc, int64_t rc) const;

  // The steps, public so that each can be checked on chosen values.
  std::pair<std::vector<float>, std::vector<float>> compressSpkcache(std::span<const float> embs,
                                                                     std::span<const float> preds,
                                                                     int64_t frameCount) const;
  std::vector<float> logPredScores(std::span<const float> preds, int64_t frameCount) const;

 private:
  Nemotron3Config config_;
  std::vector<float> silenceEmbedding_;
};

}  // namespace voxlet
