#include "voxlet/tts/chatterbox/chatterbox_synthesizer.h"

#include <gtest/gtest.h>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/testing/chatterbox_test_models.h"

namespace voxlet::tts {
namespace {

using testing::ChatterboxStandInOptions;
using testing::multilingualModelSet;
using testing::multilingualStandIns;

constexpr int kCond = 4;

// The conditional stream proposes 200 (5.0) and 300 (4.0); the unconditional
// one only 200. Guidance of 0.5 turns that into 300 first.
ChatterboxStandInOptions guidedOptions() {
  ChatterboxStandInOptions o;
  o.firstToken = 200;
  o.secondToken = 300;
  o.secondPeak = 4.0f;
  return o;
}

ChatterboxSynthesizer::Result run(const ChatterboxSynthesizer& s, const std::string& text, float cfg, uint64_t seed,
                                  const std::string& language = "en") {
  // A near-zero temperature makes every draw the largest guided logit.
  return s.synthesize(text, language, cfg, 0.0f, 2.0f, 0.05f, 1.0f, seed);
}

ChatterboxError synthesizerFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const ChatterboxError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return ChatterboxError::processingFailed("none");
}

TEST(ChatterboxSynthesizerTest, GuidedDecodingStopsWhereTheAlignmentSays) {
  const auto standIns = multilingualStandIns(kCond, guidedOptions());
  const ChatterboxSynthesizer synth{multilingualModelSet(standIns, kCond, 10)};
  const auto r = run(synth, "hi", 0.5f, 5, "EN");
  const auto& rec = *standIns.record;

  // "[en]hi." behind the start and before the stop text token: six ids, L = 4 + 6 + 2.
  EXPECT_EQ(rec.prefillLength, 12);
  const std::vector<float> conditional{0.25f, 0.25f, 0.25f, 0.25f, 255, 60, 8, 9, 53, 0, 6561, 6561, 0};
  EXPECT_EQ(std::vector<float>(rec.prefillRow0.begin(), rec.prefillRow0.begin() + 13), conditional);
  const std::vector<float> unconditional{0.25f, 0.25f, 0.25f, 0.25f, 0, 0, 0, 0, 0, 0, 6561, 6561, 0};
  EXPECT_EQ(std::vector<float>(rec.prefillRow0Uncond.begin(), rec.prefillRow0Uncond.begin() + 13), unconditional);
  // The attention reaches the text's end at the fourth step; the long tail
  // forces the stop five rows on the last column later.
  EXPECT_EQ(rec.fed, (std::vector<int>{300, 301, 302, 303, 304, 305, 306, 307, 308}));
  EXPECT_EQ(rec.curLens.front(), 12);
  EXPECT_EQ(rec.curLens.back(), 20);
  EXPECT_EQ(rec.seededMarker, 30);  // layer 29's key cache reached the state
  EXPECT_EQ(r.decodeSteps, 10);
  EXPECT_EQ(r.speechTokenCount, 9);
  EXPECT_EQ(rec.promptLen, 10);
  EXPECT_EQ(rec.zFrames, 38);
  ASSERT_EQ(r.samples.size(), 9u * 960);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(r.samples[i], 0.0f);
  for (int s = 1; s < 9; ++s) EXPECT_NEAR(r.samples[960 * s + 100], (300 + s) * 1e-3, 1e-5) << s;

  // The same seed gives the same samples; another seed other noise.
  EXPECT_EQ(run(synth, "hi", 0.5f, 5).samples, r.samples);
  EXPECT_NE(run(synth, "hi", 0.5f, 6).samples, r.samples);
}

TEST(ChatterboxSynthesizerTest, WithoutGuidanceTheConditionalStreamWins) {
  const auto standIns = multilingualStandIns(kCond, guidedOptions());
  const ChatterboxSynthesizer synth{multilingualModelSet(standIns, kCond, 10)};
  const auto r = run(synth, "hi", 0.0f, 5);
  EXPECT_EQ(standIns.record->fed.front(), 200);
  EXPECT_EQ(r.speechTokenCount, 9);
}

TEST(ChatterboxSynthesizerTest, RefusalsBeforeAndAfterDecoding) {
  {
    const auto standIns = multilingualStandIns(250);
    const ChatterboxSynthesizer synth{multilingualModelSet(standIns, 250, 10)};
    const auto e = synthesizerFailure([&] { run(synth, "hi", 0.5f, 1); });
    EXPECT_EQ(e.kind(), ChatterboxError::Kind::textTooLong);
    EXPECT_EQ(e.tokens(), 6);
    EXPECT_EQ(e.max(), 4);
    const auto zh = synthesizerFailure([&] { run(synth, "hi", 0.5f, 1, "ZH"); });
    EXPECT_EQ(zh.kind(), ChatterboxError::Kind::unsupportedLanguage);
    EXPECT_EQ(zh.detail(), "zh");
  }
  {
    // A 495-token prompt leaves room for 5 speech tokens; the run makes 9.
    const auto standIns = multilingualStandIns(kCond, guidedOptions());
    const ChatterboxSynthesizer synth{multilingualModelSet(standIns, kCond, 495)};
    const auto e = synthesizerFailure([&] { run(synth, "hi", 0.5f, 1); });
    EXPECT_EQ(e.kind(), ChatterboxError::Kind::generationTooLong);
    EXPECT_EQ(e.tokens(), 9);
    EXPECT_EQ(e.max(), 5);
  }
  {
    // "a" makes five text ids, too few for the early-stop ban: a stop first is no speech.
    ChatterboxStandInOptions o;
    o.firstToken = 6562;
    const auto standIns = multilingualStandIns(kCond, o);
    const ChatterboxSynthesizer synth{multilingualModelSet(standIns, kCond, 10)};
    EXPECT_EQ(std::string(synthesizerFailure([&] { run(synth, "a", 0.5f, 1); }).what()),
              "Chatterbox synthesis failed: no speech tokens generated");
  }
}

TEST(ChatterboxSynthesizerTest, AlignmentRowsAverageTheHeads) {
  std::vector<float> attention(3 * 2 * 1024, 0.0f);
  attention[0 * 2048 + 1024 + 5] = 3.0f;
  attention[2 * 2048 + 1024 + 5] = 3.0f;
  const auto rows = ChatterboxSynthesizer::prefillAlignRows(attention, 8);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][5], 2.0f);
  EXPECT_EQ(rows[0][5], 0.0f);
  std::vector<float> step(3 * 1024, 0.0f);
  step[7] = 1.5f;
  step[1024 + 7] = 1.5f;
  EXPECT_EQ(ChatterboxSynthesizer::decodeAlignRow(step, 9)[7], 1.0f);
  std::vector<float> logits(2 * 8194, 0.0f);
  logits[3] = 2.0f;
  logits[8194 + 3] = 1.0f;
  EXPECT_EQ(ChatterboxSynthesizer::guide(logits, 0.5f)[3], 2.5f);
}

}  // namespace
}  // namespace voxlet::tts
