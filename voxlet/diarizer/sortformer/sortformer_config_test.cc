/*
 * Pins down the numbers that streaming diarization rests on: how out-of-range lengths are
 * corrected, which sizes the presets carry, and how an audio length turns into mel frames and
 * chunks. Most expectations are literals, so a changed preset or frame formula shows up here as a
 * failure. Three units recur: samples at 16 kHz, mel frames 160 samples apart, and model frames of
 * 8 mel frames. The feature loader tests run on repeatable synthetic audio, at lengths chosen
 * around the point where one more sample completes a chunk.
 */
#include "voxlet/diarizer/sortformer/sortformer_config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/diarizer/sortformer/sortformer_types.h"
#include "voxlet/model_names.h"

namespace voxlet {
namespace sortformer_config_test {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

// Holds both contexts (1 left, 7 right) and the thresholds fixed, so a test varies just the five
// lengths that interact.
SortformerConfig made(int64_t chunkLen, int64_t fifoLen, int64_t spkcacheLen, int64_t period, int64_t silence) {
  return SortformerConfig::make(Variant::fastV2_1, ModelPrecision::palettized, chunkLen, 1, 7, fifoLen, spkcacheLen,
                                period, 0.2f, silence, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, true);
}

TEST(SortformerConfigTest, MakeCorrectsChunkCacheAndUpdatePeriod) {
  EXPECT_EQ(made(0, 40, 188, 31, 3).chunkLen, 1);
  // The cache of 10 is too small and comes back as 16, which equals 4 speakers × (3 + 1).
  EXPECT_EQ(made(6, 40, 10, 31, 3).spkcacheLen, 16);
  EXPECT_EQ(made(6, 40, 188, 100, 3).spkcacheUpdatePeriod, 46);
  EXPECT_EQ(made(6, 40, 188, 2, 3).spkcacheUpdatePeriod, 6);
  auto c = made(6, 40, 188, 31, 3);
  EXPECT_EQ(c.precision, ModelPrecision::palettized);
  EXPECT_TRUE(c.debugMode);
  // What the architecture fixes is never taken from the caller.
  EXPECT_EQ(c.numSpeakers, 4);
  EXPECT_EQ(c.preEncoderDims, 512);
  EXPECT_EQ(c.subsamplingFactor, 8);
  EXPECT_EQ(c.sampleRate, 16000);
  EXPECT_EQ(c.melFeatures, 128);
  EXPECT_EQ(c.maxIndex, 99999);
}

TEST(SortformerConfigTest, PresetsMatchTheirModels) {
  struct Row {
    SortformerConfig config;
    Variant variant;
    int64_t chunkLen, right, fifo, period, chunkMelFrames, coreFrames;
  };
  // The last two columns follow from the sizes at 8 mel frames per model frame. For chunkLen 6,
  // the chunk is (1 + 6 + 7) × 8 = 112 and its core 6 × 8 = 48; for 340 they are (1 + 340 + 40) ×
  // 8 = 3048 and 2720.
  const std::vector<Row> rows = {
      {SortformerConfig::defaultPreset(), Variant::fastV2_1, 6, 7, 40, 31, 112, 48},
      {SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 31, 112, 48},
      {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 31, 112, 48},
      {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 144, 112, 48},
      {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 144, 112, 48},
      {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 340, 3048, 2720},
      {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 340, 3048, 2720},
      {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 31, 264, 200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(ModelNames::Sortformer::name(r.variant));
    EXPECT_EQ(r.config.modelVariant, r.variant);
    EXPECT_EQ(r.config.chunkLen, r.chunkLen);
    EXPECT_EQ(r.config.chunkLeftContext, 1);
    EXPECT_EQ(r.config.chunkRightContext, r.right);
    EXPECT_EQ(r.config.fifoLen, r.fifo);
    EXPECT_EQ(r.config.spkcacheLen, 188);
    EXPECT_EQ(r.config.spkcacheUpdatePeriod, r.period);
    EXPECT_EQ(r.config.chunkMelFrames(), r.chunkMelFrames);
    EXPECT_EQ(r.config.coreFrames(), r.coreFrames);
    // 8 mel frames × 160 samples / 16000 Hz = 0.08 s.
    EXPECT_EQ(r.config.frameDurationSeconds(), 0.08f);
    // The sample that completes a stream's first chunk: 200 + 160 × (mel frames − 1).
    const int64_t firstChunk = 200 + 160 * ((r.chunkLen + r.right) * 8 - 1);
    // The left context is left out because nothing precedes the first chunk. For chunkLen 6: (6 +
    // 7) × 8 = 104 frames, so 200 + 160 × 103 = 16680 samples.
    EXPECT_EQ(firstChunk, r.chunkLen == 6 ? 16680 : (r.chunkLen == 25 ? 41000 : 486440));
    // The registry's own table agrees with the presets.
    EXPECT_TRUE(ModelNames::Sortformer::isCompatible(r.variant, r.config));
  }
  EXPECT_EQ(SortformerConfig::defaultPreset(), SortformerConfig::fastV2_1());
}

TEST(SortformerConfigTest, CompatibilityComparesChunkFifoAndCache) {
  // The two differ in variant but share their sizes, so the variant itself must not count. The
  // last pair below shares fifo and cache lengths and differs in chunkLen, 6 against 25.
  EXPECT_TRUE(SortformerConfig::balancedV2_1().isCompatible(SortformerConfig::balancedV2()));
  EXPECT_FALSE(SortformerConfig::balancedV2_1().isCompatible(SortformerConfig::fastV2_1()));
  EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::efficientV2_1()));
}

TEST(SortformerErrorTest, DescriptionsArePrefixAndMessage) {
  EXPECT_STREQ(SortformerError::modelLoadFailed("x").what(), "Failed to load Sortformer model: x");
  EXPECT_STREQ(SortformerError::preprocessorFailed("x").what(), "Preprocessor failed: x");
  EXPECT_STREQ(SortformerError::inferenceFailed("x").what(), "Inference failed: x");
  EXPECT_STREQ(SortformerError::invalidState("x").what(), "Invalid state: x");
  EXPECT_STREQ(SortformerError::configurationError("x").what(), "Configuration error: x");
  EXPECT_STREQ(SortformerError::insufficientChunkLength("x").what(), "Insufficient chunk length: x");
  EXPECT_STREQ(SortformerError::insufficientPredsLength("x").what(), "Insufficient preds length: x");
  EXPECT_STREQ(SortformerError::notInitialized().what(), "Sortformer diarizer not initialized. Call initialize() first.");
  EXPECT_STREQ(SortformerError::invalidAudioData().what(), "Invalid audio data provided.");
}

TEST(SortformerStreamingStateTest, FreshStateReservesItsRoomAndCleanupReleasesIt) {
  auto config = SortformerConfig::balancedV2_1();
  SortformerStreamingState state(config);
  // Room for the full cache plus one update period, 188 + 144 frames of 512 values; the fifo
  // likewise gets its 188 frames plus one chunk of 6.
  EXPECT_GE(state.spkcache.capacity(), static_cast<size_t>((188 + 144) * 512));
  EXPECT_GE(state.fifo.capacity(), static_cast<size_t>((188 + 6) * 512));
  EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
  EXPECT_FALSE(state.spkcachePreds || state.fifoPreds);
  state.cleanup();
  EXPECT_TRUE(state.meanSilenceEmbedding.empty());
  // Capacity is checked rather than size, since clearing a vector alone would keep its memory.
  EXPECT_EQ(state.fifo.capacity(), 0u);
}

std::vector<float> noise(size_t n) {
  std::vector<float> x(n);
  uint32_t s = 12345;
  for (auto& v : x) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform. The
    // shift leaves 24 bits, which keeps the signed value non-negative and the samples between 0
    // and 0.19999.
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(s >> 8) % 20000) / 100000.0f;
  }
  return x;
}

TEST(SortformerFeatureLoaderTest, ChunksNeedTheirWholeRightContext) {
  auto config = SortformerConfig::balancedV2_1();
  {
    // One sample short: (16367 + 112) / 160 + 1 = 103 frames, while the first chunk needs 48 core
    // + 56 right-context frames = 104. One more sample makes the division come out at 103 and the
    // count at 104.
    SortformerFeatureLoader loader(config, noise(16367));
    EXPECT_EQ(loader.featLength(), 103);
    EXPECT_EQ(loader.numChunks(), 0);
    EXPECT_FALSE(loader.next());
  }
  {
    SortformerFeatureLoader loader(config, noise(16368));
    EXPECT_EQ(loader.featLength(), 104);
    EXPECT_EQ(loader.numChunks(), 1);
    auto chunk = loader.next();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunkLength, 104);
    EXPECT_EQ(chunk->chunkFeatures.size(), 104u * 128);
    EXPECT_EQ(chunk->leftOffset, 0);
    EXPECT_EQ(chunk->rightOffset, 56);
    EXPECT_FALSE(loader.next());
  }
  {
    SortformerFeatureLoader empty(config, {});
    // Empty audio is a case of its own: the frame formula would give 112 / 160 + 1 = 1.
    EXPECT_EQ(empty.featLength(), 0);
    EXPECT_FALSE(empty.next());
  }
}

TEST(SortformerFeatureLoaderTest, LaterChunksOverlapByTheLeftContextAndCountAsAnnounced) {
  auto config = SortformerConfig::balancedV2_1();
  const auto audio = noise(16000 * 3 + 77);
  SortformerFeatureLoader loader(config, audio);
  EXPECT_EQ(loader.featLength(), (static_cast<int64_t>(audio.size()) + 112) / 160 + 1);
  auto first = loader.next();
  auto second = loader.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->leftOffset, 8);
  // 8 left + 48 core + 56 right-context frames; the first chunk had no left part and was 104 long.
  EXPECT_EQ(second->chunkLength, 112);
  // The second chunk starts 8 frames before the first chunk's core end (frame 48).
  EXPECT_TRUE(std::equal(second->chunkFeatures.begin(), second->chunkFeatures.begin() + 8 * 128,
                         first->chunkFeatures.begin() + 40 * 128));
  int64_t yielded = 2;
  while (loader.next()) ++yielded;
  EXPECT_EQ(yielded, loader.numChunks());
}

}  // namespace sortformer_config_test
}  // namespace voxlet
