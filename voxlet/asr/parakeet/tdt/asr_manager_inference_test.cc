/*
 * Checks when an empty decode is retried, which attempt is kept and whose decoder state the caller
 * is left with, and when progress is reported. The recovery tests run the preprocessing and
 * encoding stages on model sets written to a temporary directory, while a subclass scripts the
 * decode. The scripted decode stamps the state with the attempt number, so the final state shows
 * which attempt was kept. The progress test uses the plain manager instead.
 */
#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;

// A recognizer whose decode is scripted per attempt: each call records the
// frames it was told and answers with the next scripted token count.
class ScriptedDecodeManager : public AsrManager {
 public:
  using AsrManager::AsrManager;
  std::vector<int> tokensPerAttempt;
  std::vector<int64_t> framesSeen;
  std::vector<int64_t> lengthsSeen;
  TdtHypothesis tdtDecodeWithTimings(const ml::MLMultiArrayPtr&, int64_t encoderSequenceLength,
                                     int64_t actualAudioFrames, TdtDecoderState& state,
                                     const InferenceRequest&) override {
    framesSeen.push_back(actualAudioFrames);
    lengthsSeen.push_back(encoderSequenceLength);
    // The attempt index comes from the calls recorded so far, so framesSeen must be pushed first.
    // Attempts beyond the script return no tokens.
    const size_t attempt = framesSeen.size() - 1;
    const int n = attempt < tokensPerAttempt.size() ? tokensPerAttempt[attempt] : 0;
    state.lastToken = 1000 + static_cast<int64_t>(attempt);  // marks whose state the caller ends with
    TdtHypothesis h(state);
    for (int i = 0; i < n; ++i) {
      h.ySequence.push_back(5);
      h.timestamps.push_back(i);
      h.tokenDurations.push_back(1);
      h.tokenConfidences.push_back(0.9f);
    }
    return h;
  }
};

class InferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::registerAudioCodedKernels();
    // The process id keeps test processes running at the same time from deleting each other's
    // models in TearDown.
    dir = fs::temp_directory_path() / ("voxlet-inference-" + std::to_string(::getpid()));
    testing::writeAudioCodedModelSet(dir / "v3", "v3");
    testing::writeAudioCodedModelSet(dir / "v2", "v2");
  }
  void TearDown() override { fs::remove_all(dir); }
  AsrModels set(const char* version, AsrModelVersion v) { return AsrModels::loadLocal(dir / version, v); }
  fs::path dir;
};

// The first three attempts give zero, zero and one token; one is below the minimum of two, so the
// fourth, with three tokens at 0.9, is accepted. encoderFull and preprocessorFull change only what
// the models are told, which is why the decoder still sees 79 frames there.
TEST_F(InferenceTest, EmptyDecodeOfAudibleAudioIsRetriedUntilCredible) {
  ScriptedDecodeManager m(ASRConfig::defaultConfig(), set("v3", AsrModelVersion::v3));
  m.tokensPerAttempt = {0, 0, 1, 3};  // first, encoderFull, preprocessorFull, trimmedTail
  std::vector<float> samples(240000, 0.0f);
  std::fill(samples.begin(), samples.begin() + 100000, 0.1f);
  TdtDecoderState state = TdtDecoderState::make(2);
  AsrManager::InferenceRequest r;
  r.originalLength = 100000;
  auto result = m.executeMLInferenceWithTimings(samples, r, state);
  EXPECT_EQ(result.hypothesis.ySequence.size(), 3u);
  // The trimmed tail tells the decoder 75 frames: 96,800 down to the grid.
  EXPECT_EQ(m.framesSeen, (std::vector<int64_t>{79, 79, 79, 75}));
  // 1003 is the mark of attempt index 3, so the accepted retry's state has replaced the caller's.
  EXPECT_EQ(state.lastToken, 1003);
}

// The retries have good confidence but one token each, so all five policies are used up: six
// decodes in total. The state keeps mark 1000, from the first decode.
TEST_F(InferenceTest, NoCredibleRetryKeepsTheFirstDecodeAndItsState) {
  ScriptedDecodeManager m(ASRConfig::defaultConfig(), set("v3", AsrModelVersion::v3));
  m.tokensPerAttempt = {0, 1, 1, 1, 1, 1};
  std::vector<float> samples(240000, 0.1f);
  TdtDecoderState state = TdtDecoderState::make(2);
  auto result = m.executeMLInferenceWithTimings(samples, {}, state);
  EXPECT_TRUE(result.hypothesis.ySequence.empty());
  EXPECT_EQ(m.framesSeen.size(), 6u);
  EXPECT_EQ(state.lastToken, 1000);
}

// With no script every decode is empty, so only the version check and the level check hold the
// count at one. The quiet level, 0.001, is below the 0.003 threshold.
TEST_F(InferenceTest, OtherVersionsAndQuietAudioAreNotRetried) {
  std::vector<float> loud(240000, 0.1f), quiet(240000, 0.001f);
  ScriptedDecodeManager v2(ASRConfig::defaultConfig(), set("v2", AsrModelVersion::v2));
  TdtDecoderState s = TdtDecoderState::make(2);
  v2.executeMLInferenceWithTimings(loud, {}, s);
  EXPECT_EQ(v2.framesSeen.size(), 1u);
  ScriptedDecodeManager v3(ASRConfig::defaultConfig(), set("v3", AsrModelVersion::v3));
  v3.executeMLInferenceWithTimings(quiet, {}, s);
  EXPECT_EQ(v3.framesSeen.size(), 1u);
}

// 240,000 samples fit one window and 240,001 do not. The stream taken before the first call must
// also serve the long one.
TEST_F(InferenceTest, ProgressStreamOnlyForAudioLongerThanAWindow) {
  AsrManager m(ASRConfig::defaultConfig(), set("v2", AsrModelVersion::v2));
  TdtDecoderState s = TdtDecoderState::make(2);
  auto before = m.transcriptionProgressStream();
  m.transcribe(std::vector<float>(240000, 0.0f), s);
  // A single window reports nothing and leaves the session open.
  EXPECT_EQ(before->tryNext(), 0.0);
  EXPECT_FALSE(before->tryNext().has_value());
  m.transcribe(std::vector<float>(240001, 0.0f), s);
  std::vector<double> values;
  while (auto v = before->next()) values.push_back(*v);
  // The loop above ends when next() yields no value, so getting here already shows that the
  // session was finished.
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 1.0);
  auto next = m.transcriptionProgressStream();
  EXPECT_NE(next, before);
  EXPECT_EQ(next->tryNext(), 0.0);
}

}  // namespace
}  // namespace voxlet
