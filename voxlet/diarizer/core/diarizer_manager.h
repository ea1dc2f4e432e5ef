// DiarizerManager: the segment-based diarizer. It cuts a buffer of 16 kHz
// mono samples into fixed chunks (10 s by default), finds up to three local
// speakers per chunk with the segmentation model, embeds each with the
// WeSpeaker model, matches the embeddings against its speaker database, and
// returns timed segments labelled with the database's speaker ids. The
// database lives as long as the diarizer, so successive buffers of a stream
// (each with its start time) keep their speaker ids; callers may seed, read
// and edit it between calls.
//
// A plain class used from one task at a time, without locks of its own; every
// operation runs synchronously on the caller's thread. Errors are
// DiarizerError; model and allocation errors pass through unchanged. The
// sample rate is neither checked against 16 kHz nor converted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/diarizer/clustering/speaker_manager.h"
#include "voxlet/diarizer/core/audio_validation.h"
#include "voxlet/diarizer/core/diarization_result.h"
#include "voxlet/diarizer/core/diarizer_models.h"
#include "voxlet/diarizer/extraction/embedding_extractor.h"
#include "voxlet/diarizer/segmentation/segmentation_processor.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class DiarizerManager {
 public:
  // Samples in the segmentation window (10 s at 16 kHz).
  static constexpr int64_t kWindowSamples = 160000;
  // Whole seconds a chunk may last: the segmentation window is 10 s, and a
  // longer chunk would leave its tail unheard.
  static constexpr int64_t kMaxChunkSeconds = 10;

  using ProgressHandler = std::function<void(double fraction)>;

  // Refuses, with DiarizerError::processingFailed, a configuration whose
  // chunk duration does not round to 1 … 10 s or whose overlap does not round
  // to at least 0 s and less than the chunk duration: such chunks would skip
  // audio or never advance.
  explicit DiarizerManager(const DiarizerConfig& config = DiarizerConfig::defaultConfig());

  bool isAvailable() const { return models_.has_value(); }
  // Takes the model set and makes a new embedding extractor; the speaker
  // database is kept.
  void initialize(DiarizerModels models);
  // Drops the models; the extractor and the database remain.
  void cleanup();
  ml::MLModelPtr segmentationModel() const;

  AudioValidationResult validateAudio(std::span<const float> samples) const;
  bool validateEmbedding(const std::vector<float>& embedding) const;

  // Seeds the database (mode skip, permanent speakers preserved).
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

  // One embedding (as the model gives it) for a whole stretch of audio, for
  // enrolling a speaker: the first 10 s reach the model, shorter audio is
  // repeated.
  std::vector<float> extractSpeakerEmbedding(std::span<const float> samples) const;

  // Diarizes `samples`, whose first sample is at `atTime` seconds. Segments of
  // consecutive chunks are concatenated in chunk order. `progress` receives
  // the fraction after every chunk and 1.0 at the end. A sample rate below 1,
  // or one that makes the chunk size overflow, is DiarizerError::processingFailed.
  DiarizationResult performCompleteDiarization(std::span<const float> samples, int64_t sampleRate = 16000,
                                               double atTime = 0, const ProgressHandler& progress = nullptr);

  // The database: read it (copy it to keep a snapshot), edit it in place, or
  // replace it.
  const SpeakerManager& speakerManager() const { return speakerManager_; }
  SpeakerManager& speakerManager() { return speakerManager_; }
  void setSpeakerManager(SpeakerManager manager) { speakerManager_ = std::move(manager); }

  const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
  const std::optional<EmbeddingExtractor>& embeddingExtractor() const { return embeddingExtractor_; }
  void setEmbeddingExtractor(std::optional<EmbeddingExtractor> extractor) { embeddingExtractor_ = std::move(extractor); }

 private:
  struct ChunkResult {
    std::vector<TimedSpeakerSegment> segments;
    double segmentationSeconds = 0;
    double embeddingSeconds = 0;
    double clusteringSeconds = 0;
  };
  ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkStartSeconds,
                                              const DiarizerModels& models, int64_t chunkSize,
                                              std::vector<float>& chunkBuffer);

  AppLogger logger_;
  DiarizerConfig config_;
  std::optional<DiarizerModels> models_;
  SegmentationProcessor segmentationProcessor_;
  std::optional<EmbeddingExtractor> embeddingExtractor_;
  AudioValidation audioValidation_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  SpeakerManager speakerManager_;
};

// The active frame count of each slot of the first batch.
std::vector<float> calculateSpeakerActivities(const SegmentationActivity& activity);

}  // namespace voxlet
