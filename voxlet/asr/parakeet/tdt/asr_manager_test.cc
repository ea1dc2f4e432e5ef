/*
 * Pins down the recognizer's helpers with small hand-checked inputs: availability per model
 * version, token text, confidence, timings, overlap removal and the recovery thresholds. The
 * models are scripted objects that only fill the slots, as no test here gets as far as running
 * inference. The emission delay is read from an environment variable, so tests that depend on it
 * set or clear that variable through a guard first.
 */
#include "voxlet/asr/parakeet/tdt/asr_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"

namespace voxlet {
namespace {

// Sets the variable, or clears it for null, and leaves it unset at the end of the scope so that
// one case's value cannot reach the next.
class EnvGuard {
 public:
  explicit EnvGuard(const char* value) {
    if (value)
      ::setenv("TDT_EMISSION_DELAY_FRAMES", value, 1);
    else
      ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
  }
  ~EnvGuard() { ::unsetenv("TDT_EMISSION_DELAY_FRAMES"); }
};

AsrModels scriptedSet(AsrModelVersion version, bool withEncoder) {
  testing::ScriptedTdt tdt;
  AsrModels m;
  m.preprocessor = tdt.decoder;
  m.encoder = withEncoder ? tdt.decoder : nullptr;
  m.decoder = tdt.decoder;
  m.joint = tdt.joint;
  m.version = version;
  m.vocabulary = {{1, "\u2581hello"}, {2, "\u2581wor"}, {3, "ld"}, {4, "."}, {5, "\n"}};
  return m;
}

TEST(AsrManagerTest, AvailabilityLayersAndClones) {
  AsrManager m;
  EXPECT_FALSE(m.isAvailable());
  EXPECT_EQ(m.decoderLayerCount(), 2);
  EXPECT_EQ(m.makeWorkerClone(), nullptr);
  EXPECT_TRUE(m.melChunkContext());

  // tdtCtc110m counts as available without an encoder and has one decoder layer. Of the five
  // tokens only "." is taken as punctuation; the newline is not.
  m.loadModels(scriptedSet(AsrModelVersion::tdtCtc110m, false));
  EXPECT_TRUE(m.isAvailable());
  EXPECT_EQ(m.decoderLayerCount(), 1);
  EXPECT_EQ(m.punctuationTokenIds, (std::set<int>{4}));
  auto clone = m.makeWorkerClone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->jointModel, m.jointModel);

  // The same set without an encoder is incomplete for v3, and loading v3 also turns
  // melChunkContext off.
  m.loadModels(scriptedSet(AsrModelVersion::v3, false));
  EXPECT_FALSE(m.isAvailable());
  EXPECT_FALSE(m.melChunkContext());
  m.loadModels(scriptedSet(AsrModelVersion::v2, true));
  m.cleanup();
  EXPECT_FALSE(m.isAvailable());
  // cleanup() drops the models but keeps the vocabulary.
  EXPECT_EQ(m.vocabulary.size(), 5u);
  TdtDecoderState s(2);
  try {
    // One second of audio passes the minimum length, so the error can only come from the missing
    // models.
    m.transcribe(std::vector<float>(16000, 0.1f), s);
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
  }
}

TEST(AsrManagerTest, ConvertsTokensToText) {
  AsrManager m(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v2, true));
  EXPECT_EQ(m.convertTokensToText({}), "");
  // The unknown id 99 is skipped, "ld" joins "wor" because it has no word mark, and the leading
  // space is removed.
  EXPECT_EQ(m.convertTokensToText({1, 2, 99, 3, 4}), "hello world.");
  EXPECT_EQ(m.convertTokensToText({1, 5}), "hello\n");
  // Timing tokens keep their leading space, unlike the full text.
  EXPECT_EQ(m.normalizedTimingToken("\u2581a\u2581b"), " a b");
}

TEST(AsrManagerTest, CalculatesResultConfidence) {
  AsrManager m;
  // Empty text gives the floor of 0.1 however confident the tokens are.
  EXPECT_EQ(m.calculateConfidence(2, true, {0.9f, 0.9f}), 0.1f);
  EXPECT_EQ(m.calculateConfidence(3, false, {}), 0.5f);
  // Three tokens with two confidences do not match, so the neutral 0.5 is returned instead of a
  // mean.
  EXPECT_EQ(m.calculateConfidence(3, false, {0.9f, 0.8f}), 0.5f);
  EXPECT_FLOAT_EQ(m.calculateConfidence(3, false, {0.9f, 0.8f, 0.7f}), 0.8f);
  // The mean is clamped to between 0.1 and 1.0.
  EXPECT_EQ(m.calculateConfidence(2, false, {0.05f, 0.05f}), 0.1f);
  EXPECT_EQ(m.calculateConfidence(1, false, {3.0f}), 1.0f);
}

TEST(AsrManagerTest, TokenTimingsInSeconds) {
  AsrManager m(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v2, true));
  m.vocabulary[5] = "\u2581a";
  m.vocabulary[6] = "b";
  EnvGuard unset(nullptr);
  // The tokens come back ordered by frame. With the default delay of one frame, frame 3 starts at
  // 2 * 0.08 = 0.16 and ends where frame 10 starts, at 9 * 0.08 = 0.72. The last token has no
  // successor and ends one frame later, at 0.80.
  auto t = m.createTokenTimings({5, 6}, {10, 3}, {0.9f, 0.8f}, {});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].tokenId, 6);
  EXPECT_DOUBLE_EQ(t[0].startTime, 0.16);
  EXPECT_DOUBLE_EQ(t[0].endTime, 0.72);
  EXPECT_EQ(t[1].token, " a");
  EXPECT_DOUBLE_EQ(t[1].endTime, 0.80);
  // Durations are reordered along with their tokens. Token 6 has duration 0 and falls back to the
  // next start; token 5 lasts two frames, 0.16 s.
  auto d = m.createTokenTimings({5, 6}, {10, 3}, {0.9f, 0.8f}, {2, 0});
  EXPECT_DOUBLE_EQ(d[0].endTime, 0.72);
  EXPECT_DOUBLE_EQ(d[1].endTime, 0.72 + 0.16);
  // Same frame: the first ends a frame later, not at the second's start.
  auto same = m.createTokenTimings({5, 6}, {4, 4}, {1, 1}, {});
  EXPECT_DOUBLE_EQ(same[0].endTime, same[0].startTime + 0.08);
  EXPECT_EQ(m.createTokenTimings({42}, {0}, {1}, {})[0].token, "token_42");
  // Frame 0 less the delay would be negative, so the start is held at zero.
  EXPECT_EQ(m.createTokenTimings({42}, {0}, {1}, {})[0].startTime, 0.0);
  // Arrays of different lengths give no timings at all.
  EXPECT_TRUE(m.createTokenTimings({5, 6}, {1}, {1, 1}, {}).empty());
}

TEST(AsrManagerTest, EmissionDelayFromTheEnvironment) {
  struct Case {
    const char* value;
    int64_t delay;
  };
  // A sign is accepted, but words, a leading space, a bare "-" and a number too large for 64 bits
  // fall back to the default of 1.
  for (const Case& c : {Case{nullptr, 1}, Case{"", 1}, Case{"0", 0}, Case{"-2", -2}, Case{"+3", 3},
                        Case{"word", 1}, Case{" 2", 1}, Case{"-", 1}, Case{"99999999999999999999", 1}}) {
    EnvGuard g(c.value);
    EXPECT_EQ(AsrManager::emissionDelayFrames(), c.delay) << (c.value ? c.value : "unset");
  }
  EnvGuard g("-2");
  AsrManager m;
  // A negative delay moves tokens later: frame 3 minus -2 is frame 5.
  EXPECT_DOUBLE_EQ(m.createTokenTimings({1}, {3}, {1}, {})[0].startTime, 5 * 0.08);
}

TEST(AsrManagerTest, RemovesTokensAWindowRepeats) {
  AsrManager m;
  // The end of the previous window, {3, 4}, matches the start of the new one, so two tokens are
  // dropped. The second value returned is that count.
  auto r = m.removeDuplicateTokenSequence({1, 2, 3, 4}, {3, 4, 5}, 5, std::nullopt, std::nullopt, 25, std::nullopt);
  EXPECT_EQ(r, (std::pair<std::vector<int64_t>, int64_t>{{5}, 2}));
  r = m.removeDuplicateTokenSequence({9, 7883}, {7883, 50}, 5, std::nullopt, std::nullopt, 25, std::nullopt);
  EXPECT_EQ(r, (std::pair<std::vector<int64_t>, int64_t>{{50}, 1}));
  // The match begins at the second new token, so the 7 before it goes as well and the count is
  // four, not three.
  r = m.removeDuplicateTokenSequence({9, 1, 2, 3}, {7, 1, 2, 3, 8}, 4, std::nullopt, std::nullopt, 25, std::nullopt);
  EXPECT_EQ(r, (std::pair<std::vector<int64_t>, int64_t>{{8}, 4}));
  // Equal ids ten frames apart are different tokens under a tolerance of two.
  r = m.removeDuplicateTokenSequence({1, 2}, {1, 2, 3}, 5, std::vector<int64_t>{10, 11},
                                     std::vector<int64_t>{20, 21, 22}, 2, std::nullopt);
  EXPECT_EQ(r.second, 0);
  // A single matching token is not enough here, although 7883 above is removed on its own.
  r = m.removeDuplicateTokenSequence({3}, {3, 4}, 5, std::nullopt, std::nullopt, 25, std::nullopt);
  EXPECT_EQ(r.second, 0);
}

TEST(AsrManagerTest, RecoveryPoliciesAndTests) {
  EXPECT_EQ(AsrManager::InferenceLengthPolicy{0}.description(), "actual");
  EXPECT_EQ(AsrManager::InferenceLengthPolicy{5}.description(), "encoderFull+trimmedTail");
  EXPECT_EQ(AsrManager::InferenceLengthPolicy{7}.description(), "encoderFull+preprocessorFull+trimmedTail");
  // One sample short of 32,000 is refused even at full level.
  EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(31999, 1.0f), 31999));
  EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(32000, 0.0031f), 32000));
  EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(32000, 0.0029f), 32000));
  // The buffer is long, but only 20,000 samples count as audio, which is under the minimum.
  EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(240000, 1.0f), 20000));

  TdtDecoderState s(1);
  auto hyp = [&](std::vector<float> conf) {
    TdtHypothesis h(s);
    for (float c : conf) {
      h.ySequence.push_back(1);
      h.tokenConfidences.push_back(c);
    }
    return h;
  };
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hyp({0.99f})));
  // Two tokens exactly at the threshold pass; in the next case the mean of 0.695 does not.
  EXPECT_TRUE(AsrManager::recoveryIsCredible(hyp({0.7f, 0.7f})));
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hyp({0.9f, 0.49f})));

  auto [a, n] = AsrManager::frameAlignedAudio(std::vector<float>(1000, 1.0f), true);
  EXPECT_EQ(n, 1280);
  EXPECT_EQ(a.size(), 1280u);
  EXPECT_EQ(a[1279], 0.0f);
  EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(239361), true).second, 239361);
  EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1000), false).second, 1000);
}

}  // namespace
}  // namespace voxlet
