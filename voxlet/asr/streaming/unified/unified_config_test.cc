// The Unified models' configuration, file names, front end, window planner
// and batch layout: pure values checked against their geometry.
#include "voxlet/asr/streaming/unified/unified_config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/asr/streaming/unified/unified_asr_manager.h"
#include "voxlet/asr/streaming/unified/unified_mel_extractor.h"
#include "voxlet/asr/streaming/unified/unified_streaming_windower.h"
#include "voxlet/model_names.h"

namespace voxlet {
namespace {

TEST(UnifiedConfigTest, PresetsAndTheirGeometry) {
  struct Case {
    int64_t chunk, right;
    const char* suffix;
    int64_t latencyMs, windowSamples;
  };
  // With 80 ms frames of 1280 samples, 13/13 gives (13 + 13) * 80 = 2080 ms of latency and (70 +
  // 13 + 13) * 1280 = 122880 samples of window.
  const Case cases[] = {
      {13, 13, "70_13_13", 2080, 122880},
      {7, 7, "70_7_7", 1120, 107520},
      {7, 1, "70_7_1", 640, 99840},
      {2, 2, "70_2_2", 320, 94720},
  };
  for (const auto& c : cases) {
    const auto config = UnifiedConfig::preset(c.chunk, c.right);
    EXPECT_EQ(config.contextSuffix(), c.suffix);
    EXPECT_EQ(config.latencyMs(), c.latencyMs);
    EXPECT_EQ(config.windowSamples(), c.windowSamples);
    EXPECT_EQ(config.chunkSamples(), c.chunk * 1280);
    EXPECT_EQ(config.leftFrames, 70);
    EXPECT_EQ(config.blankIdx, 1024);
  }
  EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_7_1"),
            "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc");
  EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
            ModelNames::ParakeetUnified::streamingEncoderFp16File);
  // The fp16 offline encoder's file name carries no precision, while the plain "offline" variant
  // selects the int8 file.
  EXPECT_TRUE(ModelNames::ParakeetUnified::requiredModels(std::string("offline-fp16"))
                  .contains("parakeet_unified_encoder.mlmodelc"));
  EXPECT_TRUE(ModelNames::ParakeetUnified::requiredModels(std::string("offline"))
                  .contains("parakeet_unified_encoder_int8.mlmodelc"));
  EXPECT_EQ(ModelNames::ParakeetUnified::requiredModels(std::nullopt).size(), 4u);
}

TEST(UnifiedConfigTest, EncoderPrecisionTexts) {
  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("int8"), UnifiedEncoderPrecision::int8);
  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
  for (const char* other : {"", "INT8", "fp32", "int8 "}) EXPECT_EQ(unifiedEncoderPrecisionFromRawValue(other), std::nullopt);
  EXPECT_EQ(allUnifiedEncoderPrecisions().size(), 2u);
  // The round trip catches a precision that is listed but missing from one of the two conversions.
  for (auto p : allUnifiedEncoderPrecisions()) EXPECT_EQ(unifiedEncoderPrecisionFromRawValue(rawValue(p)), p);
}

TEST(UnifiedMelExtractorTest, NormalisesEachBinOverTheRealAudio) {
  const auto e = UnifiedMelExtractor::make(128, 122880);
  // One frame per 160-sample hop plus one: 122880 / 160 + 1 = 769.
  EXPECT_EQ(e.totalFrames, 769);
  std::vector<float> window(122880, 0.0f);
  // One second of tone followed by zeros, so only 16000 / 160 = 100 frames count as real audio.
  for (size_t i = 0; i < 16000; ++i) window[i] = static_cast<float>(0.2 * std::sin(0.3 * static_cast<double>(i)));
  const auto f = e.features(window, 16000);
  EXPECT_EQ(f.mel->shape(), (std::vector<int64_t>{1, 128, 769}));
  EXPECT_EQ(f.length->number(0), 100);
  for (int64_t m : {0, 40, 127}) {
    double sum = 0, squares = 0;
    for (int64_t t = 0; t < 100; ++t) sum += f.mel->data<float>()[m * 769 + t];
    for (int64_t t = 0; t < 100; ++t) squares += std::pow(f.mel->data<float>()[m * 769 + t] - sum / 100, 2);
    EXPECT_NEAR(sum / 100, 0.0, 1e-4) << m;
    // Dividing by 99 for 100 frames checks the sample deviation, n - 1, and not the population
    // one.
    EXPECT_NEAR(std::sqrt(squares / 99), 1.0, 1e-3) << m;
    // Frames past the real audio must be exactly zero, not a normalised value of silence.
    for (int64_t t = 100; t < 769; ++t) ASSERT_EQ(f.mel->data<float>()[m * 769 + t], 0.0f);
  }
  // Below one hop nothing counts; one valid frame normalises to zero.
  const auto none = e.features(window, 159);
  EXPECT_EQ(none.length->number(0), 0);
  for (float v : none.mel->toFloats()) ASSERT_EQ(v, 0.0f);
  const auto one = e.features(window, 160);
  EXPECT_EQ(one.length->number(0), 1);
  for (float v : one.mel->toFloats()) ASSERT_EQ(v, 0.0f);
}

TEST(UnifiedStreamingWindowerTest, PlansTheStreamingWindows) {
  using Plan = UnifiedStreamingWindower::WindowPlan;
  UnifiedStreamingWindower w(UnifiedConfig::preset(13, 13));
  // Ending a stream that has no audio gives no window and does not use up the final flush.
  EXPECT_EQ(w.nextWindow(0, true), std::nullopt);
  EXPECT_FALSE(w.finalFlushEmitted);
  // The first window needs chunk plus look-ahead, 26 * 1280 = 33280 samples; this is one short.
  EXPECT_EQ(w.nextWindow(33279, false), std::nullopt);
  EXPECT_EQ(w.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
  // The end moves on by one chunk of 16640 samples. The start stays at 0 while everything still
  // fits in the 122880-sample window.
  EXPECT_EQ(w.nextWindow(49920, false), (Plan{0, 49920, 0, 13}));
  // Each call plans one window even if audio for several is waiting, so reaching 149760 takes six
  // calls.
  for (int64_t end = 66560; end <= 149760; end += 16640) ASSERT_TRUE(w.nextWindow(149760, false));
  EXPECT_EQ(w.consumedSamples, 149760);
  // A full window back from the end would start at 150000 - 122880 = 27120. The start is rounded
  // up to a whole frame, 22 * 1280 = 28160, and no look-ahead is held back.
  EXPECT_EQ(w.nextWindow(150000, true), (Plan{28160, 150000, 22, 0}));
  EXPECT_TRUE(w.finalFlushEmitted);
  EXPECT_EQ(w.nextWindow(150000, true), std::nullopt);
  // After the final flush even plenty of new audio gives no window until reset.
  EXPECT_EQ(w.nextWindow(999999, false), std::nullopt);
  w.reset();
  EXPECT_EQ(w.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));

  // A stream ending exactly at a window end gets one more window for the look-ahead.
  UnifiedStreamingWindower x(UnifiedConfig::preset(13, 13));
  // Two calls, because the first window ends at 33280 and the second at 49920.
  ASSERT_TRUE(x.nextWindow(49920, false));
  ASSERT_TRUE(x.nextWindow(49920, false));
  // Covers the same samples as the window before, but with 0 in place of the 13 look-ahead frames.
  EXPECT_EQ(x.nextWindow(49920, true), (Plan{0, 49920, 0, 0}));
  EXPECT_EQ(x.nextWindow(49920, true), std::nullopt);
}

TEST(UnifiedBatchLayoutTest, WindowStarts) {
  const UnifiedBatchLayout layout{UnifiedConfig::preset(13, 13)};
  // 15 s is 240000 samples, or 187.5 frames; 187 whole frames make 239360. The 2 s overlap is
  // exactly 25 frames, which leaves a stride of 162.
  EXPECT_EQ(layout.windowSamples(), 239360);
  EXPECT_EQ(layout.overlapSamples(), 32000);
  EXPECT_EQ(layout.strideSamples(), 207360);
  struct Case {
    int64_t total;
    std::vector<int64_t> starts;
  };
  const Case cases[] = {{0, {}},
                        {1, {0}},
                        {239360, {0}},
                        {240000, {0, 207360}},
                        {446720, {0, 207360}},
                        {446721, {0, 207360, 414720}}};
  for (const auto& c : cases) EXPECT_EQ(layout.chunkStarts(c.total), c.starts) << c.total;
}

TEST(UnifiedBatchLayoutTest, TokenTimingsHoldToTheClip) {
  const std::unordered_map<int64_t, std::string> vocab{{1, "\u2581a"}, {2, "b"}};
  // Id 7 is not in the vocabulary, so four tokens give three timings. The last token would run
  // from 1.60 to 1.68 s and is cut at 1.62.
  const std::vector<DecodedToken> merged{{1, 10, 0.9f, 0}, {2, 10, 0.8f, 0}, {7, 11, 0.5f, 0}, {1, 20, 0.7f, 0}};
  const auto t = UnifiedAsrManager::tokenTimings(merged, 0.08, vocab, 1.62);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].token, " a");
  EXPECT_DOUBLE_EQ(t[0].startTime, 0.8);
  EXPECT_DOUBLE_EQ(t[0].endTime, 0.8);  // two tokens on one frame: the first is clipped
  EXPECT_DOUBLE_EQ(t[1].endTime, 0.88);
  EXPECT_DOUBLE_EQ(t[2].startTime, 1.6);
  EXPECT_DOUBLE_EQ(t[2].endTime, 1.62);  // not past the clip
  // Frame 30 starts at 2.4 s, after the 1.0 s clip has ended; the end is held at the start so that
  // the duration is zero and not negative.
  const auto late = UnifiedAsrManager::tokenTimings({{1, 30, 1, 0}}, 0.08, vocab, 1.0);
  EXPECT_DOUBLE_EQ(late[0].endTime, late[0].startTime);
}

}  // namespace
}  // namespace voxlet
