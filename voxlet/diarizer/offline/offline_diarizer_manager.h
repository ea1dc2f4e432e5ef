// OfflineDiarizerManager: the entry of offline speaker diarization of a whole
// recording. Prepares (loads, downloads when missing, warms up) the four
// models, then runs a recording through preparation (segmentation and
// embedding extraction on two threads joined by a chunk stream) and the
// clustering stage (AHC warm start, VBx, assignment, reconstruction).
//
// Serves one caller at a time and has no lock; every operation blocks the
// calling thread. Progress callbacks may arrive on another thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/diarizer/core/diarization_result.h"
#include "voxlet/diarizer/offline/offline_diarizer_config.h"
#include "voxlet/diarizer/offline/offline_diarizer_models.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_sample_source.h"

namespace voxlet {

// What preparation hands to the clustering stage.
struct PreparedDiarization {
  std::shared_ptr<const AudioSampleSource> audioSource;
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double prepareWallSeconds = 0;
  int64_t embeddingCount() const { return static_cast<int64_t>(timedEmbeddings.size()); }
  int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

// The label of a chunk-local speaker that the clustering left without a
// global speaker (assignment -2): "S" and the assignment plus one, like the
// global speakers "S1", "S2", … Readers of the chunk embeddings know it by
// its sign.
inline constexpr const char* kUnassignedSpeakerLabel = "S-1";

class OfflineDiarizerManager final {
 public:
  using ProgressCallback = std::function<void(int64_t done, int64_t total)>;
  // Loads a model set from a models root; replaceable so tests can count or
  // fail loads. Defaults to OfflineDiarizerModels::load.
  using ModelLoader = std::function<OfflineDiarizerModels(const std::filesystem::path& root,
                                                          const std::optional<ml::MLModelConfiguration>&)>;

  explicit OfflineDiarizerManager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig());

  void initialize(OfflineDiarizerModels models);
  const std::optional<OfflineDiarizerModels>& models() const { return models_; }
  const OfflineDiarizerConfig& config() const { return config_; }

  // One recovery: when the first load fails, the models are loaded once
  // more. Only damaged cached files purge the repository folder first;
  // offline mode and transient network failures retry over the cache as it
  // is. A cancelled first load is not retried.
  void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                     bool forceRedownload = false);

  DiarizationResult process(const std::filesystem::path& audioFile, const ProgressCallback& progress = nullptr);
  DiarizationResult process(const std::vector<float>& audio, const ProgressCallback& progress = nullptr);
  DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                            const ProgressCallback& progress = nullptr);

  PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progress = nullptr);
  PreparedDiarization prepare(const std::vector<float>& audio, const ProgressCallback& progress = nullptr);

  DiarizationResult cluster(const PreparedDiarization& prepared) const;

  // The pieces of the clustering stage, pure and exposed for their own checks.
  static std::vector<std::vector<double>> centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                                         const std::vector<std::vector<double>>& centroids);
  static std::vector<int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                               const std::vector<std::vector<double>>& centroids);
  static std::vector<std::vector<int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                 const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                 const std::vector<int64_t>& assignments,
                                                                 int64_t clusterCount);
  static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                const std::vector<int64_t>& assignments,
                                                                const AppLogger& logger);

  void setModelLoader(ModelLoader loader) { loader_ = std::move(loader); }
  void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int64_t>& assignments,
                        const std::string& path) const;

 private:
  void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
  static void purgeDiarizerRepo(const std::filesystem::path& root);

  AppLogger logger_;
  std::optional<OfflineDiarizerModels> models_;
  OfflineDiarizerConfig config_;
  ModelLoader loader_;
};

}  // namespace voxlet
