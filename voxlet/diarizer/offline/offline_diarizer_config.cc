/*
 * Checks the diarizer settings, derives sample counts from them, makes copies with other speaker
 * counts, and counts the clusters in a finished VBx result. validate() throws through the error
 * factories, whose constructor calls describe() to build the what() text. samplesPerStep() builds
 * on samplesPerWindow(), and neither checks its inputs, so their sizes mean something only for
 * settings that pass validate(). flat() fills a default config through the flat accessors and
 * leaves validation to a later call.
 */
#include "voxlet/diarizer/offline/offline_diarizer_config.h"

#include <charconv>
#include <cmath>
#include <set>

#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

// Static because the constructor calls it while building the runtime_error base, before kind_ and
// message_ are initialized.
std::string OfflineDiarizationError::describe(Kind kind, const std::string& message) {
  switch (kind) {
    case Kind::modelNotLoaded: return "Model not loaded: " + message;
    case Kind::invalidConfiguration: return "Invalid configuration: " + message;
    case Kind::invalidBatchSize: return "Invalid batch size: " + message;
    case Kind::processingFailed: return "Processing failed: " + message;
    case Kind::exportFailed: return "Failed to export data: " + message;
    // The message is ignored for this kind, so the text has no trailing colon.
    case Kind::noSpeechDetected: return "No speech detected in audio";
  }
  // Reached only by a value outside the enumerators; the caller then gets an empty text.
  return {};
}

// The checks run in a fixed order and the first failure throws, so moving a check changes which
// error a config with several bad fields reports. Floating-point ranges are written as negated
// conditions because a comparison with NaN is false: !(x > 0) rejects NaN, while x <= 0 would let
// it through.
void OfflineDiarizerConfig::validate() const {
  using E = OfflineDiarizationError;
  const double threshold = clustering.threshold;
  // The upper bound is inclusive: 2.0 passes, while 0, 2.0000001 and NaN throw.
  if (!(threshold > 0 && threshold <= 2)) {
    throw E::invalidConfiguration("clustering.threshold must be within (0, 2], got " + shortestDecimal(threshold));
  }
  if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0)) {
    throw E::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" +
                                  shortestDecimal(clustering.warmStartFa) +
                                  ", Fb=" + shortestDecimal(clustering.warmStartFb) + ")");
  }
  if (!(segmentation.windowDurationSeconds > 0)) {
    throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                  shortestDecimal(segmentation.windowDurationSeconds));
  }
  if (segmentation.sampleRate < 1) throw E::invalidConfiguration("sampleRate must be positive");
  if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1)) {
    throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " +
                                  shortestDecimal(segmentation.stepRatio));
  }
  // Both batch checks use their own kind, so a caller can tell them from other bad settings
  // through kind().
  if (embedding.batchSize < 1) throw E::invalidBatchSize("embeddingBatchSize must be > 0");
  if (embedding.batchSize > 32) {
    throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
  }
  if (vbx.maxIterations < 1) {
    throw E::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  }
  if (!(vbx.convergenceTolerance > 0)) throw E::invalidConfiguration("convergenceTolerance must be positive");
  if (!(embedding.minSegmentDurationSeconds >= 0)) {
    throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
  }
  if (!(postProcessing.minGapDurationSeconds >= 0)) throw E::invalidConfiguration("minGapDuration must be >= 0");
  if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
    throw E::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                  shortestDecimal(zeroVoteReembed.minDurationSeconds));
  }
  if (!(segmentation.minDurationOn >= 0)) throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
  if (!(segmentation.minDurationOff >= 0)) {
    throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
  }
  const float onset = segmentation.speechOnsetThreshold;
  const float offset = segmentation.speechOffsetThreshold;
  if (!(onset >= 0 && onset <= 1)) {
    throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + shortestFloatDecimal(onset));
  }
  // The upper bound is onset, not 1, so this relies on the onset check above. Equal values pass,
  // as the defaults 0.5 and 0.5 do; an offset of 0.6 with an onset of 0.5 throws.
  if (!(offset >= 0 && offset <= onset)) {
    throw E::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                  shortestFloatDecimal(offset));
  }
}

// Neighbouring parameters often share a type, so swapped arguments still compile; keep the order
// in step with the declaration.
OfflineDiarizerConfig OfflineDiarizerConfig::flat(double clusteringThresholdValue, double FaValue, double FbValue, double windowDurationValue, int64_t sampleRateValue, double segmentationStepRatioValue, int64_t embeddingBatchSizeValue, bool embeddingExcludeOverlapValue, OfflineDiarizerConfig::EmbeddingSkipStrategy embeddingSkipStrategyValue, double minSegmentDurationValue, double minGapDurationValue, bool exclusiveSegmentsValue, float speechOnsetThresholdValue, float speechOffsetThresholdValue, double segmentationMinDurationOnValue, double segmentationMinDurationOffValue, int64_t maxVBxIterationsValue, double convergenceToleranceValue, const std::optional<std::string>& embeddingExportPathValue) {
  OfflineDiarizerConfig c;
  c.clusteringThreshold() = clusteringThresholdValue;
  c.Fa() = FaValue;
  c.Fb() = FbValue;
  c.windowDuration() = windowDurationValue;
  c.sampleRate() = sampleRateValue;
  c.segmentationStepRatio() = segmentationStepRatioValue;
  c.segmentationMinDurationOn() = segmentationMinDurationOnValue;
  c.segmentationMinDurationOff() = segmentationMinDurationOffValue;
  c.speechOnsetThreshold() = speechOnsetThresholdValue;
  c.speechOffsetThreshold() = speechOffsetThresholdValue;
  c.embeddingBatchSize() = embeddingBatchSizeValue;
  c.embeddingExcludeOverlap() = embeddingExcludeOverlapValue;
  c.embeddingSkipStrategy() = embeddingSkipStrategyValue;
  c.minSegmentDuration() = minSegmentDurationValue;
  c.maxVBxIterations() = maxVBxIterationsValue;
  c.convergenceTolerance() = convergenceToleranceValue;
  c.minGapDuration() = minGapDurationValue;
  c.exclusiveSegments() = exclusiveSegmentsValue;
  c.embeddingExportPath() = embeddingExportPathValue;
  return c;
}

int64_t OfflineDiarizerConfig::samplesPerWindow() const {
  // The cast drops any fraction: 10.0 s at 16000 Hz gives 160000 samples.
  return static_cast<int64_t>(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

int64_t OfflineDiarizerConfig::samplesPerStep() const {
  // A tiny ratio can truncate to 0: 0.000001 of 160000 samples is 0.16. The floor of 1 below
  // matters because prepare() divides by this value.
  const auto step = static_cast<int64_t>(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
  return std::max<int64_t>(1, step);
}

// Clears the exact count, so one set by an earlier call can't be combined with the new bounds. An
// absent bound leaves that side open.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int64_t> min,
                                                          std::optional<int64_t> max) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = min;
  copy.clustering.maxSpeakers = max;
  copy.clustering.numSpeakers.reset();
  return copy;
}

// The reverse of the overload above: setting an exact count drops both bounds.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(int64_t exactly) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = exactly;
  copy.clustering.minSpeakers.reset();
  copy.clustering.maxSpeakers.reset();
  return copy;
}

// Counts the clusters whose weight in pi exceeds activeClusterEpsilon: {0.6, 0.4, 1e-9} gives 2.
// Without weights it falls back to the stored numClusters.
int64_t VBxOutput::activeClusterCount() const {
  if (pi.empty()) return numClusters;
  int64_t count = 0;
  for (double p : pi) count += p > activeClusterEpsilon ? 1 : 0;
  return count;
}

// Counts the distinct columns that win at least one row of gamma, which can be fewer than the
// active clusters. Rows {0.9, 0.1} and {0.8, 0.2} both pick column 0, so the count is 1 even if
// both weights in pi are above the epsilon.
int64_t VBxOutput::assignedClusterCount() const {
  if (gamma.empty()) return activeClusterCount();
  std::set<size_t> columns;
  for (const auto& row : gamma) {
    if (row.empty()) continue;
    size_t best = 0;
    for (size_t c = 1; c < row.size(); ++c) {
      // The strict comparison gives a tie to the lower column.
      if (row[c] > row[best]) best = c;
    }
    columns.insert(best);
  }
  // If the rows were all empty, no column was picked and the weights decide instead.
  return columns.empty() ? activeClusterCount() : static_cast<int64_t>(columns.size());
}

}  // namespace voxlet
