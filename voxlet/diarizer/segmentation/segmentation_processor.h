// SegmentationProcessor: who speaks when in one window of 16 kHz mono audio.
// Runs the powerset segmentation model ("pyannote_segmentation") on the
// window — zero-padded at the end when shorter, cut when longer — and decodes
// each frame's seven class scores into an activity matrix of zeros and ones
// with one column per local speaker slot (three slots, local to the window;
// at most two active in a frame).
//
// A small value with no state between calls; copies share the array
// optimizer. Used by one diarizer task at a time. Throws DiarizerError for an
// allocation failure or an output it cannot decode, and passes the model's
// own errors on unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

// [batch][frame][slot] of 0.0 or 1.0.
using SegmentationActivity = std::vector<std::vector<std::vector<float>>>;

class SegmentationProcessor {
 public:
  SegmentationProcessor();

  // One batch of F frames × 3 slots; F comes from the model's output
  // "segments" [B, F, 7] (only the first batch is read, in any element type
  // and layout). A missing output, or one without frames or with another class
  // count, is DiarizerError::processingFailed.
  SegmentationActivity getSegments(std::span<const float> audioChunk, const ml::MLModel& segmentationModel,
                                   int64_t chunkSize) const;

  // The powerset decoding itself: scores [batch][frame][class] to activity.
  static SegmentationActivity decodePowerset(const std::vector<std::vector<std::vector<float>>>& scores);

 private:
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace voxlet
