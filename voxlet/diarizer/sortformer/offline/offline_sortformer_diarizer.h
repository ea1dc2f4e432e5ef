// The offline Sortformer diarizer: the speakers of a whole recording in one
// call. The recording's mel features are computed once; a non-streaming model
// runs over windows of 384 output frames that overlap by 100; each window's
// speakers are relabelled to match those already found
// (SortformerSpeakerStitcher), the windows are joined into one array of
// per-frame probabilities (the mean where two cover a frame) and a complete
// DiarizerTimeline is built from it.
//
// OfflineSortformerModels is a value whose copies share the model and its two
// input arrays. OfflineSortformerDiarizer keeps nothing between runs but its
// model; runs and installation are serialised by its lock (a run holds it
// from start to end). Runs block: call them off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/diarizer/diarizer_timeline.h"
#include "voxlet/diarizer/sortformer/sortformer_types.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

struct OfflineSortformerConfig {
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  int64_t windowOutputFrames = 384;
  int64_t subsamplingFactor = 8;
  int64_t numSpeakers = 4;
  int64_t melFeatures = 128;
  int64_t sampleRate = 16000;
  int64_t melWindow = 400;
  int64_t melStride = 160;
  int64_t overlapOutputFrames = 100;
  bool operator==(const OfflineSortformerConfig&) const = default;

  OfflineSortformerConfig() = default;
  OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, int64_t overlapOutputFrames)
      : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
  static OfflineSortformerConfig offlineV2_1() { return {ModelNames::Sortformer::ModelPrecision::fp16, 100}; }

  float frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }
};

struct OfflineSortformerModels {
  ml::MLModelPtr mainModel;
  double compilationDuration = 0;
  OfflineSortformerConfig config;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  ml::MLMultiArrayPtr melArray;        // [1, melFeatures, windowMelFrames], feature-major
  ml::MLMultiArrayPtr melLengthArray;  // int32 [1]

  // Allocates the two arrays; DiarizerError(memoryAllocationFailed) when it cannot.
  OfflineSortformerModels(const OfflineSortformerConfig& config, ml::MLModelPtr main, double compilationDuration);
  // Loads a compiled folder as it is; anything else is compiled first.
  static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                      ml::MLComputeUnits computeUnits);
  static OfflineSortformerModels loadFromHuggingFace(
      const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      ml::MLComputeUnits computeUnits = ml::MLComputeUnits::all,
      const download::ProgressHandler& progressHandler = nullptr);

  // One window: time-major mel frames in, the window's speaker probabilities out.
  std::vector<float> runOffline(std::span<const float> melTimeMajor, int64_t validMelFrames) const;
};

class OfflineSortformerDiarizer {
 public:
  // Without a timeline configuration: the default one for the config's
  // speaker count and frame duration.
  explicit OfflineSortformerDiarizer(const OfflineSortformerConfig& config = {},
                                     const std::optional<DiarizerTimelineConfig>& timelineConfig = std::nullopt);

  const OfflineSortformerConfig& config() const { return config_; }
  bool isAvailable() const;
  void initialize(const std::filesystem::path& modelPath, ml::MLComputeUnits computeUnits);
  void initializeFromHuggingFace(ml::MLComputeUnits computeUnits = ml::MLComputeUnits::all,
                                 const download::ProgressHandler& progressHandler = nullptr);
  void initialize(const OfflineSortformerModels& models);

  // Throws SortformerError(notInitialized) before a model is installed,
  // SortformerError(configurationError) when the timeline's speaker count is
  // not the model's, SortformerError(inferenceFailed) when a window yields too
  // few values, and the converter's and runtime's errors as they come.
  std::unique_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate = std::nullopt);
  std::unique_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL);

 private:
  AppLogger logger_;
  OfflineSortformerConfig config_;
  DiarizerTimelineConfig timelineConfig_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  mutable std::mutex lock_;
  std::optional<OfflineSortformerModels> models_;
};

}  // namespace voxlet
