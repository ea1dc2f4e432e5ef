/*
 * Runs the decoder against scripted decoder and joint models, so that the tokens, durations and
 * probabilities offered at each frame are known in advance. The fixture's decode() builds a
 * request and works on a state shared by the calls of one test, which therefore continue from each
 * other unless the test installs a fresh state. Counts of decoder runs show when the cached
 * predictor output was reused. The plain tests at the end check start frames, state copying and
 * duration mapping without any model.
 */
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_v3.h"

#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"

namespace voxlet {
namespace {

using testing::ScriptedTdt;

constexpr int64_t kBlank = 1024;

class TdtDecoderTest : public ::testing::Test {
 protected:
  // The script and the configuration must agree on the blank id, or scripted blanks would be
  // decoded as tokens.
  TdtDecoderTest() { tdt.script->blankId = kBlank; }

  ASRConfig config(TdtConfig t = {}) {
    ASRConfig c;
    // Overrides the blank id of whatever settings a test passes in, as their default is 8192.
    t.blankId = kBlank;
    c.tdtConfig = t;
    c.encoderHiddenSize = 4;
    return c;
  }

  // Marks all the frames as valid audio and leaves the start override empty, so the carried time
  // jump decides where a second call begins.
  TdtHypothesis decode(int64_t frames, bool last, TdtConfig t = {}, int64_t offset = 0,
                       std::optional<int64_t> emitAfter = std::nullopt, std::optional<Language> language = {},
                       const Vocabulary* vocab = nullptr) {
    TdtDecodeRequest r;
    r.encoderOutput = ScriptedTdt::encoderOutput(frames);
    r.encoderSequenceLength = frames;
    r.actualAudioFrames = frames;
    r.isLastChunk = last;
    r.globalFrameOffset = offset;
    r.emitTokensAfterGlobalFrame = emitAfter;
    r.language = language;
    r.vocabulary = vocab;
    TdtDecoderV3 decoder(AppLogger("TDT"), config(t));
    return decoder.decodeWithTimings(r, *tdt.decoder, *tdt.joint, state);
  }

  ScriptedTdt tdt;
  TdtDecoderState state{2};
};

TEST_F(TdtDecoderTest, EmitsScriptedTokensWithGlobalFramesDurationsAndConfidences) {
  // Each entry maps a frame to its tokens, given as id, duration class and an optional
  // probability.
  tdt.script->frames = {{2, {{7, 2, 0.5f}}}, {4, {{8, 1, 1.7f}}}, {9, {{9, 3, 0.25f}}}};
  auto h = decode(20, false, {}, 100);
  EXPECT_EQ(h.ySequence, (std::vector<int64_t>{7, 8, 9}));
  EXPECT_EQ(h.timestamps, (std::vector<int64_t>{102, 104, 109}));
  EXPECT_EQ(h.tokenDurations, (std::vector<int64_t>{2, 1, 3}));
  // Probabilities above one are capped.
  EXPECT_EQ(h.tokenConfidences, (std::vector<float>{0.5f, 1.0f, 0.25f}));
  // The score adds the capped confidences: 0.5 + 1.0 + 0.25.
  EXPECT_FLOAT_EQ(h.score, 1.75f);
  EXPECT_EQ(h.lastToken, 9);
  EXPECT_EQ(state.lastToken, 9);
  // Decoding ran to the end of the window: the next one continues where it stopped.
  EXPECT_EQ(state.timeJump, 0);
  // Blank runs reuse the decoder output: one priming run and one per token.
  EXPECT_EQ(*tdt.decoderRuns, 4);
}

TEST_F(TdtDecoderTest, BlankDurationsSkipFramesAndZeroDurationTokensShareAFrame) {
  // A blank of three frames jumps over frame 1; frame 3 holds two tokens, the
  // first of zero duration; the second zero duration at the same frame advances.
  tdt.script->blankDurationClass = 3;
  // Token 5 is never seen, since the blank at frame 0 leads straight to frame 3.
  tdt.script->frames = {{1, {{5, 1}}}, {3, {{6, 0}, {7, 0}}}};
  auto h = decode(10, true);
  EXPECT_EQ(h.ySequence, (std::vector<int64_t>{6, 7}));
  EXPECT_EQ(h.timestamps, (std::vector<int64_t>{3, 3}));
  // Token 7 is recorded with the step actually taken, 1, rather than its scripted 0.
  EXPECT_EQ(h.tokenDurations, (std::vector<int64_t>{0, 1}));
}

TEST_F(TdtDecoderTest, SymbolsPerStepLimitForcesTheDecoderForward) {
  tdt.script->frames = {{2, {{5, 0}, {6, 0}, {7, 0}}}};
  TdtConfig t;
  // With a limit of 1 the first token at frame 2 already takes the forced advance to frame 3, so 6
  // and 7 are not reached.
  t.maxSymbolsPerStep = 1;
  auto h = decode(10, false, t);
  // Each emission forces the next frame, so only the first token of frame 2 is taken.
  EXPECT_EQ(h.ySequence, (std::vector<int64_t>{5}));
}

TEST_F(TdtDecoderTest, ZeroDurationTokenAtTheLastFrameDoesNotRepeat) {
  // The joint keeps offering a zero-duration token at the last frame; the
  // decoder must still move on instead of emitting it up to the token cap.
  tdt.script->always = {{9, {5, 0}}};
  TdtConfig t;
  t.maxSymbolsPerStep = 1;
  t.consecutiveBlankLimit = 1;
  // At t = 9 the step of 0 keeps next below F, so the token is emitted, and the forced advance
  // then sets t to 10.
  auto h = decode(10, false, t);
  EXPECT_EQ(h.ySequence, (std::vector<int64_t>{5}));
  EXPECT_EQ(state.timeJump.value_or(-99), 0);
}

TEST_F(TdtDecoderTest, TokenReachingTheWindowEndIsLeftForTheNextWindowOrTheFlush) {
  // Frame 9 plus duration 1 equals the window length of 10, which the main loop does not emit.
  tdt.script->frames = {{9, {{5, 1}}}};
  auto open = decode(10, false);
  EXPECT_TRUE(open.ySequence.empty());
  EXPECT_EQ(state.timeJump, 0);

  // The first call left a jump of 0, which would start the second at frame 25, past its ten
  // frames, so a fresh state is needed.
  TdtDecoderState fresh(2);
  state = fresh;
  auto final = decode(10, true, {}, 50);
  // The flush starts at ft = 10, probes frame 9 and finds the token there. Its stamp is min(9, 10)
  // plus the offset of 50.
  ASSERT_EQ(final.ySequence, (std::vector<int64_t>{5}));
  // The flush stamps it at the last frame.
  EXPECT_EQ(final.timestamps, (std::vector<int64_t>{59}));
  EXPECT_FALSE(state.timeJump.has_value());
}

TEST_F(TdtDecoderTest, FlushRunsThePredictionNetworkOnceForACarriedToken) {
  // A copied state carries a last token without a cached decoder output.
  state.lastToken = 42;
  state.timeJump = 0;
  TdtDecoderState copy = TdtDecoderState::copyOf(state);
  state = copy;
  TdtConfig t;
  t.consecutiveBlankLimit = 5;
  TdtDecodeRequest r;
  r.encoderOutput = ScriptedTdt::encoderOutput(4);
  r.encoderSequenceLength = 4;
  r.actualAudioFrames = 4;
  r.isLastChunk = true;
  // Without the override the jump of 0 would give start frame 25 and the call would return before
  // any model ran.
  r.initialTimeIndexOverride = 0;
  TdtDecoderV3 decoder(AppLogger("TDT"), config(t));
  auto h = decoder.decodeWithTimings(r, *tdt.decoder, *tdt.joint, state);
  EXPECT_TRUE(h.ySequence.empty());
  // The single run feeds token 42 in the main loop. The flush then probes with the cached output,
  // since blanks do not replace it.
  EXPECT_EQ(*tdt.decoderRuns, 1);
  EXPECT_EQ(state.hiddenState->number(0), 1.0);
}

TEST_F(TdtDecoderTest, TokenCapEndsTheCallWithANegativeTimeJump) {
  // One token on each of the first eight frames, more than the cap set below.
  for (int64_t f = 0; f < 8; ++f) tdt.script->frames[f] = {{100 + f, 1}};
  TdtConfig t;
  t.maxTokensPerChunk = 3;
  auto h = decode(20, false, t);
  EXPECT_EQ(h.ySequence, (std::vector<int64_t>{100, 101, 102}));
  // The fourth token at frame 3 (step 1) stops the call at frame 4.
  EXPECT_EQ(state.timeJump, 4 - 20);
}

TEST_F(TdtDecoderTest, TokensBeforeTheEmitFrameAreSuppressedButFedToThePredictor) {
  tdt.script->frames = {{1, {{5, 1}}}, {3, {{6, 1}}}, {6, {{7, 1}}}};
  // Offset 10 turns frames 1, 3 and 6 into 11, 13 and 16. The token at 13 is emitted, which shows
  // that the limit is inclusive.
  auto h = decode(10, false, {}, 10, 13);
  EXPECT_EQ(h.suppressedTokens, (std::vector<int64_t>{5}));
  EXPECT_EQ(h.suppressedTimestamps, (std::vector<int64_t>{11}));
  EXPECT_EQ(h.ySequence, (std::vector<int64_t>{6, 7}));
  // The two emitted tokens make up the whole score, as the suppressed one adds nothing.
  EXPECT_FLOAT_EQ(h.score, 1.8f);
  // One priming run plus three tokens, the suppressed one among them.
  EXPECT_EQ(*tdt.decoderRuns, 4);
}

TEST_F(TdtDecoderTest, ScriptFilterReplacesALatinTokenForRussian) {
  // Token 5 is Latin, 6 is Cyrillic, and 7 is a bare word mark that becomes empty once marks are
  // stripped.
  Vocabulary vocab{{5, "\u2581hello"}, {6, "\u2581\u043f\u0440\u0438"}, {7, "\u2581"}};
  tdt.script->frames = {{1, {{5, 1}}}, {3, {{7, 1}}}};
  // The Latin token has the highest logit, so picking 6 shows that script is checked before rank.
  tdt.script->topK = std::vector<std::pair<int, float>>{{5, 3.0f}, {6, 2.0f}, {kBlank, 1.0f}};
  auto h = decode(10, false, {}, 0, std::nullopt, Language::russian, &vocab);
  // A lone mark stays; the Latin word becomes the Cyrillic candidate.
  EXPECT_EQ(h.ySequence, (std::vector<int64_t>{6, 7}));
  EXPECT_GT(h.tokenConfidences[0], 0.0f);
  EXPECT_LT(h.tokenConfidences[0], 1.0f);
}

TEST_F(TdtDecoderTest, FrenchBlocklistPicksTheBestLatinCandidate) {
  // Id 506 is on the blocklist, yet its text is Latin, so the script filter keeps it and only the
  // blocklist replaces it.
  Vocabulary vocab{{506, "\u2581the"}, {9, "\u2581le"}, {10, "\u2581la"}};
  tdt.script->frames = {{1, {{506, 1}}}};
  // The better candidate, 10, comes after 9, so the choice must follow the logits and not the list
  // order.
  tdt.script->topK = std::vector<std::pair<int, float>>{{506, 5.0f}, {9, 1.0f}, {10, 2.0f}};
  auto h = decode(10, false, {}, 0, std::nullopt, Language::french, &vocab);
  ASSERT_EQ(h.ySequence, (std::vector<int64_t>{10}));
  // The blocked token's logit of 5 is the maximum and still counts in the denominator, as the 1.
  const float expected = std::exp(2.0f - 5.0f) / (1 + std::exp(-4.0f) + std::exp(-3.0f));
  EXPECT_NEAR(h.tokenConfidences[0], expected, 1e-6);
}

TEST_F(TdtDecoderTest, TopKOutputsMustComeAsAPairWhenALanguageIsGiven) {
  tdt.script->frames = {{1, {{5, 1}}}};
  tdt.script->topK = std::vector<std::pair<int, float>>{{5, 1.0f}};
  tdt.script->topKIdsOnly = true;
  // Without a language the top-K outputs are not read, so the lone ids go unnoticed.
  EXPECT_NO_THROW(decode(10, false));
  // The first call leaves a jump of 0. Kept, it would start the next call at frame 25 and end it
  // before the joint model ran, so nothing would throw.
  TdtDecoderState fresh(2);
  state = fresh;
  try {
    decode(10, false, {}, 0, std::nullopt, Language::german);
    ADD_FAILURE() << "decoded";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(),
                 "ASR processing failed: Joint decision top-K outputs must be present as a pair (top_k_ids + "
                 "top_k_logits)");
  }
}

TEST_F(TdtDecoderTest, EarlyExitsLeaveTheStateUntouched) {
  state.timeJump = 30;  // starts past the window
  auto h = decode(10, false);
  EXPECT_TRUE(h.ySequence.empty());
  // The early return builds a new hypothesis, which has no last token of its own.
  EXPECT_FALSE(h.lastToken.has_value());
  EXPECT_EQ(state.timeJump, 30);
  EXPECT_EQ(*tdt.decoderRuns, 0);

  TdtDecodeRequest r;
  r.encoderOutput = ScriptedTdt::encoderOutput(1);
  // One frame is below the minimum of two, so the call returns before it even looks at the start
  // frame.
  r.encoderSequenceLength = 1;
  r.actualAudioFrames = 1;
  TdtDecoderV3 decoder(AppLogger("TDT"), config());
  decoder.decodeWithTimings(r, *tdt.decoder, *tdt.joint, state);
  EXPECT_EQ(*tdt.decoderRuns, 0);
}

TEST(TdtStartFrameTest, FollowsTheCarriedJumpAndTheCallersAdjustments) {
  struct Case {
    std::optional<int64_t> jump;
    int64_t adjustment;
    std::optional<int64_t> override;
    int64_t expected;
  };
  // In order: the special case of two zeros, a sum clamped at 0, no carried jump, a plain sum, and
  // an override that beats the special case.
  for (const Case& c : {Case{0, 0, {}, 25}, Case{3, -10, {}, 0}, Case{{}, 7, {}, 7}, Case{4, 1, {}, 5},
                        Case{0, 0, 2, 2}}) {
    TdtDecoderState s(1);
    s.timeJump = c.jump;
    EXPECT_EQ(TdtDecoderV3::startFrame(s, c.adjustment, c.override), c.expected);
  }
}

TEST(TdtDecoderStateTest, FreshCopiedAndUpdatedStates) {
  TdtDecoderState s(2);
  EXPECT_EQ(s.hiddenState->shape(), (std::vector<int64_t>{2, 1, 640}));
  for (float v : s.cellState->toFloats()) ASSERT_EQ(v, 0.0f);
  s.hiddenState->setNumber(5, 2.5);
  s.lastToken = 9;
  s.timeJump = -3;
  s.predictorOutput = ml::MLMultiArray::make({1, 640, 1}, ml::MLMultiArrayDataType::float32);
  TdtDecoderState c = TdtDecoderState::copyOf(s);
  EXPECT_EQ(c.lastToken, 9);
  EXPECT_EQ(c.timeJump, -3);
  EXPECT_EQ(c.predictorOutput, nullptr);
  EXPECT_EQ(c.hiddenState->number(5), 2.5);
  // Writing to the copy and finding the source unchanged proves that the arrays are not shared.
  c.hiddenState->setNumber(5, 7);
  EXPECT_EQ(s.hiddenState->number(5), 2.5);

  auto h = ml::MLMultiArray::make({2, 1, 640}, ml::MLMultiArrayDataType::float32);
  auto oldCell = s.cellState;
  s.update(ml::MLDictionaryFeatureProvider({{"h_out", ml::MLFeatureValue::multiArray(h)}}));
  // Compares pointers: update() takes the array itself, and without c_out the cell array stays.
  EXPECT_EQ(s.hiddenState, h);
  EXPECT_EQ(s.cellState, oldCell);
}

TEST(TdtDurationMappingTest, MapsClassesAndRefusesOutOfRange) {
  EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, TdtConfig{}.durationBins), 4);
  // With five bins, 5 is the first index past the end.
  for (int64_t bad : {5, -1}) {
    try {
      TdtDurationMapping::mapDurationBin(bad, TdtConfig{}.durationBins);
      ADD_FAILURE();
    } catch (const ASRError& e) {
      EXPECT_EQ(e.payload(), "Duration bin index out of range: " + std::to_string(bad));
    }
  }
  // TdtDecoderV2 takes its configuration by value and changes just the blank id, so c can be
  // reused.
  ASRConfig c;
  EXPECT_EQ(TdtDecoderV2(c).config.tdtConfig.blankId, 1024);
  EXPECT_EQ(TdtDecoderV2(c).config.tdtConfig.maxSymbolsPerStep, 10);
  // The values follow the declaration order of TdtConfig, so reordering its fields or changing a
  // default means changing this line.
  EXPECT_EQ(TdtConfig::defaultConfig(), (TdtConfig{true, 10, {0, 1, 2, 3, 4}, 8192, 20, 150, 5}));
}

}  // namespace
}  // namespace voxlet
