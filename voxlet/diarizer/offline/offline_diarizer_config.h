// OfflineDiarizerConfig: the settings of the offline diarization pipeline, with
// its presets, derived window sizes and ordered validation; the plain records
// that pass between the pipeline's stages; and OfflineDiarizationError, the
// pipeline's error. All are values with no hidden state; only validate()
// throws.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet {

// Keeps the failure kind and the raw message beside the full text: what() returns the prefixed
// sentence from describe(), while message() returns just the part given at the throw site. Code
// that reacts to a failure can test kind() instead of parsing the text.
class OfflineDiarizationError : public std::runtime_error {
 public:
  enum class Kind {
    modelNotLoaded,
    invalidConfiguration,
    invalidBatchSize,
    processingFailed,
    exportFailed,
    noSpeechDetected,
  };
  // The base class is initialized before the members, so describe() reads message before it is
  // moved into message_.
  OfflineDiarizationError(Kind kind, std::string message = {})
      : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

  // The factories return a braced list, which compiles only while the constructor is not explicit.
  static OfflineDiarizationError modelNotLoaded(std::string m) { return {Kind::modelNotLoaded, std::move(m)}; }
  static OfflineDiarizationError invalidConfiguration(std::string m) {
    return {Kind::invalidConfiguration, std::move(m)};
  }
  static OfflineDiarizationError invalidBatchSize(std::string m) { return {Kind::invalidBatchSize, std::move(m)}; }
  static OfflineDiarizationError processingFailed(std::string m) { return {Kind::processingFailed, std::move(m)}; }
  static OfflineDiarizationError exportFailed(std::string m) { return {Kind::exportFailed, std::move(m)}; }
  static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  static std::string describe(Kind kind, const std::string& message);

 private:
  Kind kind_;
  std::string message_;
};

// Settings grouped by pipeline stage. It is a plain value: copies are independent, equality
// compares the fields one by one, and a default-constructed config passes validate(). Writes are
// not checked, so an out-of-range value stays unnoticed until validate() runs, which prepare()
// does before any other work.
struct OfflineDiarizerConfig {
  struct Segmentation {
    double windowDurationSeconds = 10.0;
    int64_t sampleRate = 16000;
    double minDurationOn = 0.0;
    double minDurationOff = 0.0;
    // The step as a fraction of the window, within (0, 1]: 0.2 of a 10 s window is 2 s, or 32000
    // samples at 16000 Hz. A smaller ratio means more windows for the same audio.
    double stepRatio = 0.2;
    // The two thresholds must keep 0 <= offset <= onset <= 1. With equal defaults, raising the
    // offset alone or lowering the onset alone fails validation, so change them together.
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;
    static Segmentation community() { return {}; }
    bool operator==(const Segmentation&) const = default;
  };

  // A kind with its parameter. Equality compares the threshold even when kind is none, so two
  // values that both skip nothing differ if a leftover threshold remains; none() resets it to 0.
  struct EmbeddingSkipStrategy {
    enum class Kind { maskSimilarity, none };
    Kind kind = Kind::none;
    float threshold = 0.0f;  // meaningful for maskSimilarity only
    static EmbeddingSkipStrategy maskSimilarity(float t) { return {Kind::maskSimilarity, t}; }
    static EmbeddingSkipStrategy none() { return {}; }
    bool operator==(const EmbeddingSkipStrategy&) const = default;
  };

  struct Embedding {
    // Allowed range is 1 to 32, so the default already sits at the upper limit.
    int64_t batchSize = 32;
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    EmbeddingSkipStrategy skipStrategy;
    static Embedding community() { return {}; }
    bool operator==(const Embedding&) const = default;
  };

  struct Clustering {
    // Must lie within (0, 2]; cluster() passes it to the AHC step that forms the initial clusters.
    double threshold = 0.6;
    // Both warm-start factors must be greater than zero.
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    // An absent value means no limit. When all three are absent, cluster() hands no constraints to
    // applyConstraints(). The withSpeakers() copies keep either the bounds or the exact count, but
    // direct writes can set both, and then all three go to SpeakerCountConstraints::resolve().
    std::optional<int64_t> minSpeakers;
    std::optional<int64_t> maxSpeakers;
    std::optional<int64_t> numSpeakers;
    // A request rather than a guarantee: cluster() still takes the plain nearest-centroid path
    // when the VBx result was adjusted or fewer than two centroids exist.
    bool constrainedAssignment = true;
    static Clustering community() { return {}; }
    bool operator==(const Clustering&) const = default;
  };

  struct VBx {
    // At least 1, and the tolerance below must be strictly positive.
    int64_t maxIterations = 20;
    double convergenceTolerance = 0.0001;
    static VBx community() { return {}; }
    bool operator==(const VBx&) const = default;
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0.1;
    bool exclusiveSegments = true;
    static PostProcessing community() { return {}; }
    bool operator==(const PostProcessing&) const = default;
  };

  struct ZeroVoteReembed {
    bool enabled = false;
    // Validated even while enabled is false, so a negative value fails in either case.
    double minDurationSeconds = 0.4;
    static ZeroVoteReembed disabled() { return {}; }
    bool operator==(const ZeroVoteReembed&) const = default;
  };

  struct Export {
    // When present, cluster() writes the embeddings with their cluster numbers to this path as
    // JSON.
    std::optional<std::string> embeddingsPath;
    static Export none() { return {}; }
    bool operator==(const Export&) const = default;
  };

  Segmentation segmentation;
  Embedding embedding;
  Clustering clustering;
  VBx vbx;
  PostProcessing postProcessing;
  ZeroVoteReembed zeroVoteReembed;
  Export exportSettings;  // "export" is a C++ keyword
  // When false, the result's chunkEmbeddings stays absent, which a caller can tell apart from a
  // present but empty list.
  bool exposeChunkEmbeddings = false;

  static OfflineDiarizerConfig defaultConfig() { return {}; }
  bool operator==(const OfflineDiarizerConfig&) const = default;

  // Flat names, each reading and writing one nested field.
  double& clusteringThreshold() { return clustering.threshold; }
  // Each flat name has a const overload so that a const config can be read. Both return references
  // into this object, which must outlive them.
  const double& clusteringThreshold() const { return clustering.threshold; }
  double& Fa() { return clustering.warmStartFa; }
  const double& Fa() const { return clustering.warmStartFa; }
  double& Fb() { return clustering.warmStartFb; }
  const double& Fb() const { return clustering.warmStartFb; }
  double& windowDuration() { return segmentation.windowDurationSeconds; }
  const double& windowDuration() const { return segmentation.windowDurationSeconds; }
  int64_t& sampleRate() { return segmentation.sampleRate; }
  const int64_t& sampleRate() const { return segmentation.sampleRate; }
  double& segmentationStepRatio() { return segmentation.stepRatio; }
  const double& segmentationStepRatio() const { return segmentation.stepRatio; }
  double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
  const double& segmentationMinDurationOn() const { return segmentation.minDurationOn; }
  double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
  const double& segmentationMinDurationOff() const { return segmentation.minDurationOff; }
  float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
  const float& speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
  float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
  const float& speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
  int64_t& embeddingBatchSize() { return embedding.batchSize; }
  const int64_t& embeddingBatchSize() const { return embedding.batchSize; }
  bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
  const bool& embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
  EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
  const EmbeddingSkipStrategy& embeddingSkipStrategy() const { return embedding.skipStrategy; }
  double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
  const double& minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
  int64_t& maxVBxIterations() { return vbx.maxIterations; }
  const int64_t& maxVBxIterations() const { return vbx.maxIterations; }
  double& convergenceTolerance() { return vbx.convergenceTolerance; }
  const double& convergenceTolerance() const { return vbx.convergenceTolerance; }
  double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
  const double& minGapDuration() const { return postProcessing.minGapDurationSeconds; }
  bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
  const bool& exclusiveSegments() const { return postProcessing.exclusiveSegments; }
  std::optional<std::string>& embeddingExportPath() { return exportSettings.embeddingsPath; }
  const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }

  // Sets the aliased fields; speaker counts absent, constrained assignment on,
  // zero-vote re-embedding off, chunk embeddings not exposed.
  static OfflineDiarizerConfig flat(double clusteringThresholdValue, double FaValue, double FbValue, double windowDurationValue, int64_t sampleRateValue, double segmentationStepRatioValue, int64_t embeddingBatchSizeValue, bool embeddingExcludeOverlapValue, EmbeddingSkipStrategy embeddingSkipStrategyValue, double minSegmentDurationValue, double minGapDurationValue, bool exclusiveSegmentsValue, float speechOnsetThresholdValue, float speechOffsetThresholdValue, double segmentationMinDurationOnValue, double segmentationMinDurationOffValue, int64_t maxVBxIterationsValue, double convergenceToleranceValue, const std::optional<std::string>& embeddingExportPathValue);

  // Throws OfflineDiarizationError at the first failing check.
  void validate() const;

  // Both sizes are computed anew on each call, so they follow later changes to the settings.
  int64_t samplesPerWindow() const;
  int64_t samplesPerStep() const;

  // Both overloads leave this object unchanged and return a copy. The number of arguments selects
  // the meaning: withSpeakers(2, 5) sets bounds, withSpeakers(3) an exact count.
  OfflineDiarizerConfig withSpeakers(std::optional<int64_t> min, std::optional<int64_t> max) const;
  OfflineDiarizerConfig withSpeakers(int64_t exactly) const;
};

// Segmentation results for the whole recording. The counts are stored separately from the nested
// vectors and nothing here ties them together, so a producer must keep them in step:
// buildChunkAssignments() sizes its table from numChunks and numSpeakers alone.
struct SegmentationOutput {
  std::vector<std::vector<std::vector<float>>> logProbs;
  std::vector<std::vector<std::vector<float>>> speakerWeights;
  int64_t numChunks = 0;
  int64_t numFrames = 0;
  int64_t numSpeakers = 0;
  std::vector<double> chunkOffsets;
  double frameDuration = 0.0;
  bool operator==(const SegmentationOutput&) const = default;
};

// The result of a single window, passed on through the chunk stream while later windows are still
// being segmented. It therefore has one dimension less than SegmentationOutput.
struct SegmentationChunk {
  // Counted from zero; prepare() adds 1 when it reports progress.
  int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0.0;
  double frameDuration = 0.0;
  std::vector<std::vector<float>> logProbs;
  std::vector<std::vector<float>> speakerWeights;
  bool operator==(const SegmentationChunk&) const = default;
};

// One embedding for one speaker within one chunk. speakerIndex is local to the chunk, so index 0
// in two chunks need not be the same person; the global speaker comes from a separate assignments
// vector that runs parallel to the list of these records.
struct TimedEmbedding {
  int64_t chunkIndex = 0;
  int64_t speakerIndex = 0;
  int64_t startFrame = 0;
  int64_t endFrame = 0;
  std::vector<float> frameWeights;
  double startTime = 0.0;
  double endTime = 0.0;
  // Used for centroids and cosine scores, while rho128 below is what VBx refines on. Both must
  // describe the same stretch of speech.
  std::vector<float> embedding256;
  std::vector<double> rho128;
  bool operator==(const TimedEmbedding&) const = default;
};

// The clustering result. gamma has a row per training embedding and a column per cluster, and pi
// has one weight per cluster, so column s of gamma belongs to pi[s].
struct VBxOutput {
  // Shared by activeClusterCount() and computeCentroids(), so both agree on which clusters are
  // active.
  static constexpr double activeClusterEpsilon = 1e-7;

  std::vector<std::vector<double>> gamma;
  std::vector<double> pi;
  std::vector<std::vector<int64_t>> hardClusters;
  std::vector<std::vector<double>> centroids;
  int64_t numClusters = 0;
  std::vector<double> elbos;
  // When true and centroids is not empty, computeCentroids() returns those centroids as they are
  // instead of deriving them from gamma.
  bool wasAdjusted = false;
  std::optional<int64_t> originalClusterCount;

  int64_t activeClusterCount() const;
  int64_t assignedClusterCount() const;
  bool operator==(const VBxOutput&) const = default;
};

}  // namespace voxlet
