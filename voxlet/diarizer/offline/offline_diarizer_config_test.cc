/*
 * Pins down the settings and their error type: derived sample counts, the kind and exact text of
 * validation failures, the speaker-count copies and the flat accessors. Each validation case
 * starts from a fresh default config, changes it through a lambda and compares the thrown error
 * with the expected one. The texts are compared in full, so rewording a message in validate() or
 * describe() means changing it here too. No models or audio are needed.
 */
#include "voxlet/diarizer/offline/offline_diarizer_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace voxlet {
namespace {

using Kind = OfflineDiarizationError::Kind;

// The defaults give 10.0 s * 16000 = 160000 samples per window, and 0.2 of that is a step of
// 32000.
TEST(OfflineDiarizerConfig, DefaultsAndDerivedSizes) {
  const auto config = OfflineDiarizerConfig::defaultConfig();
  EXPECT_NO_THROW(config.validate());
  EXPECT_EQ(config.samplesPerWindow(), 160000);
  EXPECT_EQ(config.samplesPerStep(), 32000);
  auto tiny = config;
  // 0.000001 * 160000 is 0.16, which truncates to 0 and is then raised to the minimum of 1.
  tiny.segmentation.stepRatio = 0.000001;
  EXPECT_EQ(tiny.samplesPerStep(), 1);
}

// The table follows the order of the checks in validate(). A new check belongs at the matching
// place, with a change that leaves the earlier checks passing, otherwise an earlier error is
// reported instead.
TEST(OfflineDiarizerConfig, ValidationReportsTheFirstFailingCheck) {
  struct Case {
    // std::function gives the lambdas, each of its own type, one common type, so they fit in one
    // array; their auto& parameter becomes OfflineDiarizerConfig&.
    std::function<void(OfflineDiarizerConfig&)> change;
    Kind kind;
    std::string description;
  };
  const Case cases[] = {
      {[](auto& c) { c.clustering.threshold = 2.0000001; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got 2.0000001"},
      {[](auto& c) { c.clustering.threshold = std::nan(""); }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
      {[](auto& c) { c.clustering.warmStartFa = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
      // Breaking checks 3 and 16 together reports only the window.
      {[](auto& c) {
         c.segmentation.windowDurationSeconds = 0;
         // 0.9 is above the default onset of 0.5, so this would fail on its own; the window check
         // runs earlier and wins.
         c.segmentation.speechOffsetThreshold = 0.9f;
       },
       Kind::invalidConfiguration, "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
      {[](auto& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: sampleRate must be positive"},
      {[](auto& c) { c.segmentation.stepRatio = 1.5; }, Kind::invalidConfiguration,
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.5"},
      {[](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be > 0"},
      {[](auto& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {[](auto& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: maxVBxIterations must be > 0, got 0"},
      {[](auto& c) { c.vbx.convergenceTolerance = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: convergenceTolerance must be positive"},
      {[](auto& c) { c.embedding.minSegmentDurationSeconds = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
      {[](auto& c) { c.postProcessing.minGapDurationSeconds = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: minGapDuration must be >= 0"},
      {[](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, Kind::invalidConfiguration,
       "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
      {[](auto& c) { c.segmentation.minDurationOn = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOn must be >= 0"},
      {[](auto& c) { c.segmentation.minDurationOff = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOff must be >= 0"},
      {[](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Kind::invalidConfiguration,
       "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
      {[](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Kind::invalidConfiguration,
       "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
  };
  for (const auto& c : cases) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    c.change(config);
    try {
      config.validate();
      // ADD_FAILURE records the problem without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "no error for " << c.description;
    } catch (const OfflineDiarizationError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(std::string(error.what()), c.description);
    }
  }
  // The inclusive ends of two ranges: a threshold of exactly 2 and an offset equal to the onset
  // must both pass.
  auto equal = OfflineDiarizerConfig::defaultConfig();
  equal.clustering.threshold = 2.0;
  equal.segmentation.speechOffsetThreshold = equal.segmentation.speechOnsetThreshold;
  EXPECT_NO_THROW(equal.validate());
}

// Chains the overloads to show that each clears what the other set: bounds 2 to 5, then exactly 3,
// then a minimum of 2 with no maximum.
TEST(OfflineDiarizerConfig, SpeakerCountCopies) {
  const auto bounded = OfflineDiarizerConfig::defaultConfig().withSpeakers(2, 5);
  const auto exact = bounded.withSpeakers(3);
  EXPECT_EQ(exact.clustering.numSpeakers, 3);
  EXPECT_FALSE(exact.clustering.minSpeakers);
  EXPECT_FALSE(exact.clustering.maxSpeakers);
  // The explicit nullopt selects the bounds overload; a lone 2 would mean exactly two speakers.
  const auto again = exact.withSpeakers(2, std::nullopt);
  EXPECT_FALSE(again.clustering.numSpeakers);
  EXPECT_EQ(again.clustering.minSpeakers, 2);
}

TEST(OfflineDiarizerConfig, FlatNamesReachTheNestedFields) {
  auto config = OfflineDiarizerConfig::flat(0.5, 0.1, 0.9, 8.0, 8000, 0.25, 32, false,
                                            OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f), 0.5,
                                            0.2, true, 0.6f, 0.4f, 0.1, 0.3, 12, 0.001, std::string("/tmp/e.json"));
  EXPECT_EQ(config.clustering.threshold, 0.5);
  EXPECT_EQ(config.segmentation.sampleRate, 8000);
  EXPECT_EQ(config.samplesPerWindow(), 64000);
  EXPECT_EQ(config.samplesPerStep(), 16000);
  EXPECT_FALSE(config.embedding.excludeOverlap);
  EXPECT_EQ(config.segmentation.minDurationOff, 0.3);
  EXPECT_EQ(config.vbx.maxIterations, 12);
  EXPECT_EQ(config.exportSettings.embeddingsPath, "/tmp/e.json");
  // These two settings have no parameter in flat(), so they must keep their defaults.
  EXPECT_TRUE(config.clustering.constrainedAssignment);
  EXPECT_FALSE(config.zeroVoteReembed.enabled);
  // Writes through the accessor to show that it returns a reference to the nested field, not a
  // copy.
  config.minGapDuration() = 0.7;
  EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.7);
}

TEST(OfflineDiarizationError, Descriptions) {
  EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
  // An empty message keeps the prefix with its colon and space; only the no-speech text has
  // neither.
  EXPECT_STREQ(OfflineDiarizationError::processingFailed("").what(), "Processing failed: ");
  EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("x").what(), "Model not loaded: x");
  EXPECT_STREQ(OfflineDiarizationError::exportFailed("y").what(), "Failed to export data: y");
}

}  // namespace
}  // namespace voxlet
