/*
 * Runs the whole synthesis on scripted models that record what they are fed, so that token order,
 * positions, array shapes and limits can be checked exactly. Most tests set a chain in which each
 * fed token proposes the next, which fixes the number of speech tokens beforehand. The chains
 * start at 100 unless firstToken is set. Expected values then follow by arithmetic from the
 * conditioning rows, prompt length, chain length and three silence tokens.
 */
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_synthesizer.h"

#include <gtest/gtest.h>

#include <thread>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/testing/chatterbox_test_models.h"

namespace voxlet::tts {
namespace {

using Cap = ChatterboxNanoOutputCapacity;
using testing::ChatterboxStandInOptions;
using testing::nanoModelSet;
using testing::nanoStandIns;

// Proposes token + 1 until `last`, then the stop token.
std::function<int(int)> countTo(int last) {
  // 6562 is the stop token. Starting at 100, countTo(104) yields 100 to 104, five speech tokens,
  // and then the stop.
  return [last](int t) { return t >= last ? 6562 : t + 1; };
}

// Hands the error back so that a test can inspect its kind and counts. If nothing is thrown, the
// test is marked as failed and a dummy error lets it run on; exceptions of other types are not
// caught.
ChatterboxError synthesisError(const ChatterboxNanoSynthesizer& s, const std::string& text, uint64_t seed = 1) {
  try {
    s.synthesize(text, 0.8f, 1000, 0.95f, 1.2f, seed);
  } catch (const ChatterboxError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return ChatterboxError::processingFailed("none");
}

TEST(ChatterboxNanoSynthesizerTest, KnownTokensBecomeFramesInOrder) {
  ChatterboxStandInOptions o;
  o.next = countTo(104);
  const auto standIns = nanoStandIns(o);
  const ChatterboxNanoSynthesizer synth{nanoModelSet(standIns, Cap::standard, 4, 10)};
  const auto r = synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 7);
  const auto& rec = *standIns.record;

  // "Hi." is three ids: L = 4 conditioning rows + 3 + 1.
  EXPECT_EQ(rec.prefillLength, 8);
  // A row's first value shows which table row was copied, as 6561 does for the start token.
  // Conditioning fills rows 0 to 3, so the text begins at 4 and the start row is L - 1 = 7.
  EXPECT_EQ(rec.prefillRow0[4], 34.0f);  // "H"
  EXPECT_EQ(rec.prefillRow0[7], 6561.0f);  // the start-of-speech row
  // Row 8 is the first one past L and has to stay zero.
  EXPECT_EQ(rec.prefillRow0[8], 0.0f);
  EXPECT_EQ(rec.fed, (std::vector<int>{100, 101, 102, 103, 104}));
  // Positions go on from the 8 prefill rows without a gap.
  EXPECT_EQ(rec.curLens, (std::vector<int>{8, 9, 10, 11, 12}));
  EXPECT_EQ(rec.seededMarker, 12);  // layer 11's value cache reached the state
  // Five tokens were fed; the sixth step is the stop token, sampled but not fed.
  EXPECT_EQ(r.decodeSteps, 6);
  EXPECT_EQ(r.speechTokenCount, 8);  // five sampled, three silence
  // The flow input starts with the voice's ten prompt tokens, all 7, ahead of the new ones.
  std::vector<int> flow(10, 7);
  for (int t : {100, 101, 102, 103, 104, 4299, 4299, 4299}) flow.push_back(t);
  EXPECT_EQ(rec.flowTokens, flow);
  EXPECT_EQ(rec.promptLen, 10);
  EXPECT_EQ(rec.zFrames, 36);  // 2 × (10 + 8)

  // Each token gives two frames of 480 samples, and the first frame is exact silence. That is why
  // the loop below skips token 0, whose sample 100 falls inside it.
  ASSERT_EQ(r.samples.size(), 8u * 960);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(r.samples[i], 0.0f);
  // The flow's mel is half precision: 4299 reads back as 4300.
  for (int s = 1; s < 8; ++s) EXPECT_NEAR(r.samples[960 * s + 100], (s < 5 ? 100 + s : 4300) * 1e-3, 1e-5) << s;
}

TEST(ChatterboxNanoSynthesizerTest, BothCapacitiesSizeTheBackEndAndTheBudget) {
  // A 490-token prompt leaves 7 speech tokens in the standard capacity and
  // 507 in the extended one; the chain here samples 8.
  for (const auto cap : {Cap::standard, Cap::extended}) {
    ChatterboxStandInOptions o;
    o.next = countTo(107);
    const auto standIns = nanoStandIns(o);
    const ChatterboxNanoSynthesizer synth{nanoModelSet(standIns, cap, 4, 490)};
    if (cap == Cap::standard) {
      // Tokens 100 to 107 are eight, one more than the budget, so the run stops at the eighth and
      // reports 8 against 7.
      const auto e = synthesisError(synth, "hi");
      EXPECT_EQ(e.kind(), ChatterboxError::Kind::generationTooLong);
      EXPECT_EQ(e.tokens(), 8);
      EXPECT_EQ(e.max(), 7);
      continue;
    }
    const auto r = synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 3);
    // The same eight tokens fit here, and three silence tokens bring them to 11.
    EXPECT_EQ(r.speechTokenCount, 11);
    // Input shapes follow the capacity and not the text: 1000 token places at 960 samples each
    // give the 960,000 noise columns.
    EXPECT_EQ(standIns.record->flowTokensShape, (std::vector<int64_t>{1, 1000}));
    EXPECT_EQ(standIns.record->noiseShape, (std::vector<int64_t>{1, 9, 960000}));
    EXPECT_EQ(r.samples.size(), 11u * 960);
  }
  const auto standard = nanoStandIns();
  ChatterboxStandInOptions o;
  o.next = countTo(100);
  const auto s = nanoStandIns(o);
  const ChatterboxNanoSynthesizer synth{nanoModelSet(s, Cap::standard)};
  synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 3);
  // The standard capacity has half of both: 500 token places and 500 × 960 = 480,000 columns.
  EXPECT_EQ(s.record->flowTokensShape, (std::vector<int64_t>{1, 500}));
  EXPECT_EQ(s.record->noiseShape, (std::vector<int64_t>{1, 9, 480000}));
}

TEST(ChatterboxNanoSynthesizerTest, StopAndStartTokens) {
  {
    ChatterboxStandInOptions o;
    // With the stop token first, nothing is left to speak, and the silence tokens must not hide
    // that.
    o.firstToken = 6562;
    const auto s = nanoStandIns(o);
    const auto e = synthesisError(ChatterboxNanoSynthesizer{nanoModelSet(s, Cap::standard)}, "hi");
    EXPECT_EQ(std::string(e.what()), "Chatterbox synthesis failed: no speech tokens generated");
  }
  {
    // One speech token: four with the silence, eight mel frames, 3,840 samples.
    ChatterboxStandInOptions o;
    o.next = countTo(100);
    const auto s = nanoStandIns(o);
    const auto r = ChatterboxNanoSynthesizer{nanoModelSet(s, Cap::standard)}.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 1);
    EXPECT_EQ(r.speechTokenCount, 4);
    EXPECT_EQ(r.samples.size(), 3840u);
    // Sample 479 is the last of the silent first frame; sample 959 ends the first token and must
    // carry sound.
    EXPECT_EQ(r.samples[479], 0.0f);
    EXPECT_NE(r.samples[959], 0.0f);
  }
  {
    // The start-of-speech token is fed back but is no speech token.
    ChatterboxStandInOptions o;
    o.firstToken = 6561;
    // The chain runs 6561, 100, 101, stop. Three tokens are fed, but only two are speech, and with
    // the silence the count is 5.
    o.next = [](int t) { return t == 6561 ? 100 : t >= 101 ? 6562 : t + 1; };
    const auto s = nanoStandIns(o);
    const auto r = ChatterboxNanoSynthesizer{nanoModelSet(s, Cap::standard)}.synthesize("hi", 0.8f, 1000, 0.95f, 1.0f, 1);
    EXPECT_EQ(s.record->fed, (std::vector<int>{6561, 100, 101}));
    EXPECT_EQ(r.speechTokenCount, 5);
  }
}

TEST(ChatterboxNanoSynthesizerTest, PrefillWindowLimit) {
  // 500 conditioning rows: 11 ids fill the window (L = 512), 12 do not.
  ChatterboxStandInOptions o;
  o.next = countTo(100);
  const auto s = nanoStandIns(o);
  const ChatterboxNanoSynthesizer synth{nanoModelSet(s, Cap::standard, 500, 10)};
  // Ten letters plus the full stop added by puncNorm make the 11 ids, so L = 500 + 11 + 1 = 512.
  EXPECT_NO_THROW(synth.synthesize("abcdefghij", 0.8f, 1000, 0.95f, 1.2f, 1));
  EXPECT_EQ(s.record->prefillLength, 512);
  // One more letter gives L = 513. The error counts text ids only, 12 against the 11 that fit, and
  // leaves out the conditioning and start rows.
  const auto e = synthesisError(synth, "abcdefghijk");
  EXPECT_EQ(e.kind(), ChatterboxError::Kind::textTooLong);
  EXPECT_EQ(e.tokens(), 12);
  EXPECT_EQ(e.max(), 11);
}

TEST(ChatterboxNanoSynthesizerTest, SameSeedSameSamples) {
  ChatterboxStandInOptions o;
  o.next = countTo(103);
  const auto s = nanoStandIns(o);
  const ChatterboxNanoSynthesizer synth{nanoModelSet(s, Cap::standard)};
  const auto a = synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 11);
  const auto b = synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 11);
  // Only the seed changes. The token chain is the same in all three runs, so the difference shows
  // in the noise drawn after sampling.
  const auto c = synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 12);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_NE(a.samples, c.samples);
}

TEST(ChatterboxNanoSynthesizerTest, CallsAtOnceKeepTheirOwnState) {
  ChatterboxStandInOptions o;
  o.next = countTo(103);
  const auto s = nanoStandIns(o);
  const ChatterboxNanoSynthesizer synth{nanoModelSet(s, Cap::standard)};
  // A run on its own gives the reference. If the threads shared decode state or random draws, at
  // least one of them could differ from it.
  const auto alone = synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 21);
  std::vector<float> a, b;
  std::thread first([&] { a = synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 21).samples; });
  std::thread second([&] { b = synth.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 21).samples; });
  // Both threads must have ended before a and b are read.
  first.join();
  second.join();
  EXPECT_EQ(a, alone.samples);
  EXPECT_EQ(b, alone.samples);
}

TEST(ChatterboxNanoSynthesizerTest, GarbageOutputsAreErrors) {
  {
    ChatterboxStandInOptions o;
    o.next = countTo(101);
    // The token loop is normal here, so the run gets through to the vocoder and fails on its
    // output.
    o.nanAudio = true;
    const auto s = nanoStandIns(o);
    EXPECT_EQ(std::string(synthesisError(ChatterboxNanoSynthesizer{nanoModelSet(s, Cap::standard)}, "hi").what()),
              "Chatterbox synthesis failed: vocoder output holds non-finite samples");
  }
  {
    ChatterboxStandInOptions o;
    // The prefill output is too short and is rejected before any token is sampled; firstToken is 5
    // so that it lies within the 100 values.
    o.logitCount = 100;
    o.firstToken = 5;
    const auto s = nanoStandIns(o);
    EXPECT_EQ(std::string(synthesisError(ChatterboxNanoSynthesizer{nanoModelSet(s, Cap::standard)}, "hi").what()),
              "Chatterbox synthesis failed: prefill logits holds 100 values, expected 6563");
  }
}

}  // namespace
}  // namespace voxlet::tts
