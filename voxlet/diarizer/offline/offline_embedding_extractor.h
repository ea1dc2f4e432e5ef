// OfflineEmbeddingExtractor: turns audio windows and per-frame speaker masks
// into 256-value speaker embeddings (filterbank model, then embedding model)
// and their PLDA features. Built from the two models' descriptions; runs no
// prediction until asked. Copies share the models and the buffer pool; one
// task uses an extractor at a time.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/diarizer/offline/offline_diarizer_config.h"
#include "voxlet/diarizer/offline/plda_transform.h"
#include "voxlet/diarizer/offline/segmentation_chunk_stream.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_sample_source.h"

namespace voxlet {

class OfflineEmbeddingExtractor {
 public:
  // Throws OfflineDiarizationError::modelNotLoaded when a model lacks a
  // feature the extractor needs.
  OfflineEmbeddingExtractor(ml::MLModelPtr fbankModel, ml::MLModelPtr embeddingModel, PLDATransform pldaTransform,
                            OfflineDiarizerConfig config);

  // The raw embedding (no PLDA) of one span of the recording.
  std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

  // One TimedEmbedding per (window, local speaker) active long enough, in
  // stream order, then by local speaker.
  std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                SegmentationChunkStream& segmentationStream,
                                                const std::atomic<bool>* cancelled = nullptr) const;
  std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                const SegmentationOutput& segmentation) const;
  std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                const SegmentationOutput& segmentation) const;

  int64_t weightFrameCount() const { return weightFrameCount_; }
  int64_t audioSampleCount() const { return audioSampleCount_; }
  const std::vector<int64_t>& fbankInputShape() const { return fbankInputShape_; }
  const std::vector<int64_t>& weightInputShape() const { return weightInputShape_; }
  int64_t modelBatchLimit() const { return modelBatchLimit_; }

 private:
  ml::MLMultiArrayPtr prepareFbankInput(const float* samples, int64_t length) const;
  ml::MLMultiArrayPtr prepareWeightsInput(const std::vector<float>& weights) const;
  std::vector<ml::MLMultiArrayPtr> runFbankBatch(const std::vector<ml::MLMultiArrayPtr>& audioArrays) const;
  ml::MLMultiArrayPtr runFbankModel(const ml::MLMultiArrayPtr& audioArray) const;
  std::vector<float> runEmbeddingModel(const ml::MLMultiArrayPtr& fbankFeatures,
                                       const ml::MLMultiArrayPtr& weightsArray) const;
  void performEmbeddingWarmup() const;

  ml::MLModelPtr fbankModel_;
  ml::MLModelPtr embeddingModel_;
  PLDATransform pldaTransform_;
  OfflineDiarizerConfig config_;
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::vector<int64_t> fbankInputShape_;
  std::vector<int64_t> weightInputShape_;
  int64_t audioSampleCount_ = 1;
  int64_t weightFrameCount_ = 1;
  int64_t modelBatchLimit_ = 1;
};

}  // namespace voxlet
