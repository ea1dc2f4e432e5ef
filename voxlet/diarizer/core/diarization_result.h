// The records in which the diarizers hand speaker turns to their callers:
// DiarizationResult with its TimedSpeakerSegment list, ChunkEmbedding (one
// chunk-local speaker's embedding) and PipelineTimings (per-stage seconds
// with derived totals), plus the segment-based diarizer's DiarizerConfig and
// the small ModelPaths and AudioValidationResult records. Plain values; the
// only behaviour is the derived timing values and the JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "voxlet/diarizer/diarizer_timeline_types.h"

namespace voxlet {

// A speaker turn. Every construction draws a new id, so two segments with the
// same fields are still two segments.
struct TimedSpeakerSegment {
  DiarizerUUID id = DiarizerUUID::random();
  std::string speakerId;
  std::vector<float> embedding;
  float startTimeSeconds = 0;
  float endTimeSeconds = 0;
  float qualityScore = 0;

  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                      float endTimeSeconds, float qualityScore)
      : speakerId(std::move(speakerId)),
        embedding(std::move(embedding)),
        startTimeSeconds(startTimeSeconds),
        endTimeSeconds(endTimeSeconds),
        qualityScore(qualityScore) {}
  float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

struct ChunkEmbedding {
  std::string speakerId;
  int64_t chunkIndex = 0;
  int64_t speakerIndex = 0;
  double startTimeSeconds = 0;
  double endTimeSeconds = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
  bool operator==(const ChunkEmbedding&) const = default;
};
void to_json(nlohmann::json& json, const ChunkEmbedding& value);
void from_json(const nlohmann::json& json, ChunkEmbedding& value);  // every key required

struct PipelineTimings {
  double modelCompilationSeconds = 0;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double speakerClusteringSeconds = 0;
  double postProcessingSeconds = 0;
  double totalInferenceSeconds = 0;
  double totalProcessingSeconds = 0;

  PipelineTimings() = default;
  // Computes the two totals from the six stages.
  PipelineTimings(double modelCompilation, double audioLoading, double segmentation, double embeddingExtraction,
                  double speakerClustering, double postProcessing);

  // Each stage's share of the total in percent; empty when the total is not positive.
  std::map<std::string, double> stagePercentages() const;
  // The slowest stage; ties keep the earlier stage.
  std::string bottleneckStage() const;
  bool operator==(const PipelineTimings&) const = default;
};
void to_json(nlohmann::json& json, const PipelineTimings& value);
// Keeps the totals as they stand in the document.
void from_json(const nlohmann::json& json, PipelineTimings& value);

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;
};

struct DiarizerConfig {
  float clusteringThreshold = 0.7f;
  float minSpeechDuration = 1.0f;
  float minEmbeddingUpdateDuration = 2.0f;
  float minSilenceGap = 0.5f;
  int64_t numClusters = -1;
  float minActiveFramesCount = 10.0f;
  bool debugMode = false;
  float chunkDuration = 10.0f;
  float chunkOverlap = 0.0f;
  static DiarizerConfig defaultConfig() { return {}; }
  bool operator==(const DiarizerConfig&) const = default;
};

struct ModelPaths {
  std::string segmentationPath;
  std::string embeddingPath;
  bool operator==(const ModelPaths&) const = default;
};

struct AudioValidationResult {
  bool isValid = false;
  float durationSeconds = 0;
  std::vector<std::string> issues;
  bool operator==(const AudioValidationResult&) const = default;
};

}  // namespace voxlet
