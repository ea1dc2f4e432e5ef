/*
 * Runs the chain on scripted stages that record what they receive and answer with fixed arrays, so
 * no real model is needed. The tests cover stage order and input types, the rounding of durations,
 * and how each failure or a cancellation ends the call. Many failure cases also look at the
 * recorded stages, which shows how far the chain got before it stopped. The hook named during runs
 * inside a stage, after it is recorded and before it answers, and is how errors and cancellation
 * are injected.
 */
#include "voxlet/tts/kokoro/ruzuzavav_synthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "voxlet/download/errors.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/kokoro/ruzuzavav_arrays.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_test_support.h"

namespace voxlet::tts::kokoro {
namespace {

using testing::kindOf;
using testing::messageOf;

using testing::ScriptedChain;
using testing::Outputs;

// Serves as both style halves; 128 is the only length synthesize accepts for either.
const std::vector<float> kStyle(128, 0.5f);

TEST(RuzuzaVavSynthesizerTest, RunsTheStagesInOrderWithTheirInputs) {
  ScriptedChain chain;
  auto result = RuzuzaVavSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0f, chain.table());
  EXPECT_EQ(chain.ran, (std::vector<std::string>{"albert", "postAlbert", "alignment", "prosody", "noise", "vocoder",
                                                 "tail"}));
  // Within a stage the names come sorted, capitals first, and not in the order synthesize lists
  // them. The types are the point here: F0_curve arrives as float32 at Noise but float16 at
  // Vocoder, and x_pre is widened to float32 although the scripted Vocoder answers in float16.
  EXPECT_EQ(chain.inputs,
            (std::vector<std::string>{
                "albert:attention_mask:int32", "albert:input_ids:int32", "postAlbert:attention_mask:int32",
                "postAlbert:bert_dur:float16", "postAlbert:input_ids:int32", "postAlbert:speed:float16",
                "postAlbert:style_s:float16", "alignment:d:float16", "alignment:pred_dur:int32",
                "alignment:t_en:float16", "prosody:en:float16", "prosody:style_s:float16",
                "noise:F0_curve:float32", "noise:style_timbre:float32", "vocoder:F0_curve:float16",
                "vocoder:N_pred:float16", "vocoder:asr:float16", "vocoder:style_timbre:float16",
                "vocoder:x_source_0:float16", "vocoder:x_source_1:float16", "tail:x_pre:float32"}));
  // The scripted Tail returns these four samples whatever it is given; all are exact in binary, so
  // plain equality holds.
  EXPECT_EQ(result.samples, (std::vector<float>{0.5f, -0.5f, 0.25f, 0}));
  EXPECT_EQ(result.sampleRate, 24000);
  EXPECT_EQ(result.encoderTokens, 3);
  // The scripted durations 2, 3 and 1 add up to 6 frames.
  EXPECT_EQ(result.acousticFrames, 6);
  EXPECT_EQ(result.predictedDurations, (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(result.inputIds, (std::vector<int32_t>{0, 5, 0}));
  EXPECT_FALSE(result.normalizedText);
  EXPECT_TRUE(result.phonemes.empty());
  // Not strictly greater than zero, as a scripted stage may finish within one clock tick.
  EXPECT_GE(result.timings.albert, 0.0);
  const auto& t = result.timings;
  // Exact equality works because the terms are added in the same order as in totalMs.
  EXPECT_EQ(t.totalMs(), t.albert + t.postAlbert + t.alignment + t.prosody + t.noise + t.vocoder + t.tail);
}

TEST(RuzuzaVavSynthesizerTest, DurationsRoundHalfAwayFromZeroAndClamp) {
  EXPECT_EQ(RuzuzaVavSynthesizer::predictedDurations({0.4f, 2.5f, -3.0f, 1999.6f}),
            (std::vector<int32_t>{1, 3, 1, 2000}));
  // Covers both ends of the clamp: 2500.7 rounds to 2501 and is cut to 2000, while -0.5 rounds to
  // -1 and is raised to 1.
  EXPECT_EQ(RuzuzaVavSynthesizer::predictedDurations({2500.7f, -7.0f, 1.5f, -0.5f}),
            (std::vector<int32_t>{2000, 1, 2, 1}));
  // One NaN between good values rejects the whole list.
  EXPECT_EQ(messageOf([] { RuzuzaVavSynthesizer::predictedDurations({1.0f, NAN, 2.0f}); }),
            RuzuzaVavError::nonFiniteModelOutput("postAlbert", "duration").what());
  EXPECT_THROW(RuzuzaVavSynthesizer::predictedDurations({INFINITY}), RuzuzaVavError);
}

TEST(RuzuzaVavSynthesizerTest, FailuresNameTheirStage) {
  {
    ScriptedChain chain;
    EXPECT_EQ(messageOf([&] {
                // Both halves are wrong here, and style_s is the one reported because it is
                // checked first.
                RuzuzaVavSynthesizer::synthesize({0, 0}, std::vector<float>(127), std::vector<float>(3), 1.0f,
                                                 chain.table());
              }),
              "RuzuzaVav voice pack is invalid: style_s must be length 128, got 127");
    EXPECT_EQ(messageOf([&] {
                RuzuzaVavSynthesizer::synthesize({0, 0}, kStyle, std::vector<float>(3), 1.0f, chain.table());
              }),
              "RuzuzaVav voice pack is invalid: style_timbre must be length 128, got 3");
    // Neither call got as far as running a stage.
    EXPECT_TRUE(chain.ran.empty());
  }
  {
    ScriptedChain chain;
    EXPECT_EQ(messageOf([&] {
                // The table lacks only Noise. The four stages before it still run, since each
                // model is looked up just before use.
                RuzuzaVavSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0f, chain.table(RuzuzaVavStage::noise));
              }),
              "RuzuzaVav model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_EQ(chain.ran, (std::vector<std::string>{"albert", "postAlbert", "alignment", "prosody"}));
  }
  {
    ScriptedChain chain;
    // The sum equals the cap, and only a larger one throws.
    chain.durations = {1000, 999, 1};  // exactly 2000 passes
    EXPECT_EQ(RuzuzaVavSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0f, chain.table()).acousticFrames, 2000);
    // Clamped to 1, 3, 1 and 2000, which makes 2005. Every single count is within range, so it is
    // the sum that fails.
    chain.durations = {0.4f, 2.5f, -3.0f, 1999.6f};
    EXPECT_EQ(messageOf([&] { RuzuzaVavSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0f, chain.table()); }),
              "RuzuzaVav PostAlbert produced T_a=2005 frames > MAX_FRAMES=2000. Chunk the input.");
  }
  {
    ScriptedChain chain;
    // Thrown from inside the model call with no cancellation pending, so predict wraps it with the
    // stage name and keeps the text "boom".
    chain.during = [](RuzuzaVavStage s) {
      if (s == RuzuzaVavStage::alignment) throw std::runtime_error("boom");
    };
    try {
      RuzuzaVavSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0f, chain.table());
      ADD_FAILURE();
    } catch (const RuzuzaVavError& e) {
      EXPECT_EQ(e.kind(), RuzuzaVavError::Kind::predictionFailed);
      EXPECT_STREQ(e.what(), "RuzuzaVav stage 'alignment' failed: boom");
    }
  }
}

TEST(RuzuzaVavSynthesizerTest, MissingOutputAndCancellation) {
  {
    // A Tail that answers without "audio".
    ScriptedChain chain;
    // table() returns a pointer to a const map, so the test copies the map to be able to replace
    // its Tail.
    auto models = std::make_shared<RuzuzaVavModels>(*chain.table());
    (*models)[RuzuzaVavStage::tail] = std::make_shared<ml::MLModel>(
        ml::MLModelDescription{}, ml::MLModelConfiguration{},
        std::make_unique<ml::ScriptedBackend>([](const ml::MLFeatureProvider&, ml::MLState*) { return Outputs{}; }));
    EXPECT_EQ(messageOf([&] { RuzuzaVavSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0f, models); }),
              "RuzuzaVav stage 'tail' returned unexpected shape (expected MLMultiArray for 'audio', got nil).");
  }
  {
    // Cancelled while the Vocoder runs: the chain ends with a cancellation, not a stage failure.
    ScriptedChain chain;
    download::CancellationToken cancel;
    // The hook only sets the token and the scripted Vocoder still answers normally, so it is the
    // check after that stage that ends the chain.
    chain.during = [&](RuzuzaVavStage s) {
      if (s == RuzuzaVavStage::vocoder) cancel.cancel();
    };
    EXPECT_THROW(RuzuzaVavSynthesizer::synthesize({0, 5, 0}, kStyle, kStyle, 1.0f, chain.table(), cancel),
                 download::CancellationError);
    // Tail was never started.
    EXPECT_EQ(chain.ran.back(), "vocoder");
  }
}

}  // namespace
}  // namespace voxlet::tts::kokoro
