// OfflineSegmentationProcessor: runs the segmentation model over a whole
// recording in overlapping windows (batches of up to 32) and decodes each
// frame's powerset class scores into normalized log-probabilities and hard
// weights of up to three window-local speakers. Each decoded window is handed
// to an optional handler at once, so the embedding stage can work meanwhile.
// A call returns a complete output or throws; copies share the input pool.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "voxlet/diarizer/offline/offline_diarizer_config.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_sample_source.h"

namespace voxlet {

enum class SegmentationChunkContinuation { continueProcessing, stop };

class OfflineSegmentationProcessor {
 public:
  using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

  OfflineSegmentationProcessor();

  // Throws OfflineDiarizationError (no speech for an empty source, a missing
  // or misshapen model output, windows the model did not answer for), the
  // source's and the model's errors, and OfflineDiarizationError
  // processingFailed("cancelled") once `cancelled` is set.
  SegmentationOutput process(const AudioSampleSource& audioSource, const ml::MLModel& segmentationModel,
                             const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = nullptr,
                             const std::atomic<bool>* cancelled = nullptr) const;

  static const std::vector<std::vector<int>>& powerset();

 private:
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace voxlet
