// EmbeddingExtractor: one 256-value voice embedding per speaker mask of a
// window, from the WeSpeaker embedding model ("wespeaker_v2"). The model reads
// a 10 s waveform and a per-frame mask as a batch of three rows; row 0 carries
// the window's audio repeated end to end to fill 160,000 samples (never padded
// with silence) and the mask repeated the same way over the frames that audio
// covers; only row 0 of the output is read. One prediction per mask.
//
// Owned by the segment diarizer and used from one task at a time; it keeps no
// state between calls. Embeddings come back as the model produced them (not
// normalised).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class EmbeddingExtractor {
 public:
  static constexpr int64_t kWindowSamples = 160000;
  static constexpr int64_t kBatchRows = 3;
  static constexpr int64_t kEmbeddingSize = 256;

  explicit EmbeddingExtractor(ml::MLModelPtr embeddingModel);

  // One embedding per mask, in mask order; a mask whose sum is below
  // `minActivityThreshold` gets 256 zeros without a prediction, and so does a
  // prediction without an "embedding" array. Every mask must have the first
  // mask's length, and the output must hold 256 values per row; otherwise
  // DiarizerError::processingFailed. Allocation failures are
  // DiarizerError::memoryAllocationFailed; a prediction error leaves the call
  // (earlier embeddings are discarded).
  std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                const std::vector<std::vector<float>>& masks,
                                                float minActivityThreshold) const;

  const ml::MLModelPtr& wespeakerModel() const { return wespeakerModel_; }

 private:
  void fillWaveformBuffer(std::span<const float> audio, ml::MLMultiArray& buffer) const;
  std::vector<float> extractEmbeddingOptimized(const ml::MLMultiArrayPtr& output, int64_t speakerIndex) const;

  ml::MLModelPtr wespeakerModel_;
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace voxlet
