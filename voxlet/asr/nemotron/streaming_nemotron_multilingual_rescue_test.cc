// Blank-span rescue and the custom-vocabulary bias of the multilingual
// recognizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/nemotron/testing/multilingual_test_peer.h"
#include "voxlet/asr/nemotron/testing/nemotron_standins.h"
#include "voxlet/asr/nemotron/testing/nemotron_test_support.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/fd_capture.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using Peer = StreamingNemotronMultilingualAsrManagerTestPeer;
using testing::NemotronSpokenWord;
using testing::NemotronStandInOptions;
using testing::nemotronStandInWord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int64_t kRescueChunk = 17920;
const NemotronMultilingualSettings kRescueOn{0, 2, 0.0025f, true, false};

struct Ids {
  std::vector<int64_t> words;
  std::vector<double> starts;
};
Ids idsOf(const std::vector<TokenTiming>& timings) {
  return {testing::tokenIdsOf(timings), testing::startTimesOf(timings)};
}

class RescueTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::registerNemotronStandInKernels(); }
  std::unique_ptr<StreamingNemotronMultilingualAsrManager> load(NemotronStandInOptions o, const std::string& name) {
    testing::writeNemotronMultilingualStandIn(dir.path() / name, o);
    auto r = std::make_unique<StreamingNemotronMultilingualAsrManager>();
    r->loadModels(dir.path() / name);
    return r;
  }
  NemotronStandInOptions fragileOptions() const {
    NemotronStandInOptions o;
    o.fragileBin = fragile;
    o.fragileBefore = 30;
    return o;
  }
  voxlet::testing::TempFolder dir;
  testing::ScopedNemotronSettings settings{kRescueOn};
  const std::vector<int>& bins = testing::nemotronStandInBins();
  const int fragile = bins[10];
};

TEST_F(RescueTest, ALoudSpanWithoutWordsIsDecodedAgainAndSplicedInPlace) {
  // Words at frames 2 and 70; at 40 and 42 the stand-in, this far into the
  // stream, hears nothing (the fragile bin): a span of two loud windows.
  const std::vector<NemotronSpokenWord> words{{2, bins[0]}, {40, fragile}, {42, fragile}, {70, bins[3]}};
  testing::LogCapture log;
  auto r = load(fragileOptions(), "set");
  std::vector<std::string> partials;
  r->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
  r->process(testing::renderNemotronWords(words, kRescueChunk * 6));
  const Ids got = idsOf(r->finishWithTokenTimings().second);
  // The second decode starts from fresh states at the span's pre-roll (frame
  // 37), so its words count their positions from there; their times are the
  // stream's.
  EXPECT_THAT(got.words, ElementsAre(nemotronStandInWord(2, bins[0]), nemotronStandInWord(3, fragile),
                                     nemotronStandInWord(5, fragile), nemotronStandInWord(70, bins[3])));
  EXPECT_THAT(got.starts, ElementsAre(2 * 0.08, 40 * 0.08, 42 * 0.08, 70 * 0.08));
  const auto stats = r->statistics();
  EXPECT_EQ(stats.detectedBlankSpanCount, 1);
  EXPECT_EQ(stats.blankRescueCount, 1);
  EXPECT_TRUE(log.contains("Blank-span rescue recovered 2 token(s) from a 0.64s span at frame 37"));
  // One report for the rescue, between the chunks that emitted.
  ASSERT_EQ(partials.size(), 3u);
  EXPECT_EQ(std::count(partials[1].begin(), partials[1].end(), ' '), 2);
  // The main stream went on as if nothing had happened: frame 70 keeps its
  // position, and the counters are the stream's own.
  EXPECT_EQ(r->lastDecodeStats().processedChunks, 6);
  EXPECT_EQ(stats.chunkCount, 6);  // the second decode's chunks are not the stream's
}

TEST_F(RescueTest, ASpanStillOpenAtFinishIsRescuedThere) {
  const std::vector<NemotronSpokenWord> words{{2, bins[0]}, {80, fragile}, {82, fragile}};
  auto r = load(fragileOptions(), "set");
  r->process(testing::renderNemotronWords(words, kRescueChunk * 6));  // ends at frame 83
  EXPECT_TRUE(Peer(*r).rescue().open);
  const Ids got = idsOf(r->finishWithTokenTimings().second);
  EXPECT_THAT(got.starts, ElementsAre(2 * 0.08, 80 * 0.08, 82 * 0.08));
  EXPECT_EQ(r->statistics().blankRescueCount, 1);
}

TEST_F(RescueTest, AFailedSecondDecodeLeavesNoStrayTokensAndTheStreamGoesOn) {
  // Fragile words every other frame from 40 to 58: the second decode runs
  // over three chunks and fails in its second, after it had emitted words.
  std::vector<NemotronSpokenWord> words{{2, bins[0]}};
  for (int64_t f = 40; f <= 58; f += 2) words.push_back({f, fragile});
  words.push_back({75, bins[3]});
  NemotronStandInOptions o = fragileOptions();
  o.stepFailsOnceAt = 17;  // the word at frame 54, counted from the pre-roll at 37
  auto r = load(o, "set");
  const auto audio = testing::renderNemotronWords(words, kRescueChunk * 6);
  EXPECT_THROW(r->process(audio), ml::MLModelError);
  EXPECT_THAT(idsOf(r->getTokenTimings()).words, ElementsAre(nemotronStandInWord(2, bins[0])));
  r->process({});  // the chunks after the one whose tracking failed; none again
  EXPECT_THAT(idsOf(r->finishWithTokenTimings().second).words,
              ElementsAre(nemotronStandInWord(2, bins[0]), nemotronStandInWord(75, bins[3])));
  EXPECT_EQ(r->statistics().blankRescueCount, 0);
}

TEST_F(RescueTest, RescueCanBeSwitchedOff) {
  const std::vector<NemotronSpokenWord> words{{2, bins[0]}, {40, fragile}, {42, fragile}};
  testing::ScopedNemotronSettings off(NemotronMultilingualSettings{0, 2, 0.0025f, false, false});
  auto r = load(fragileOptions(), "set");
  r->process(testing::renderNemotronWords(words, kRescueChunk * 4));
  EXPECT_THAT(idsOf(r->finishWithTokenTimings().second).words, ElementsAre(nemotronStandInWord(2, bins[0])));
  EXPECT_EQ(r->statistics().detectedBlankSpanCount, 0);
}

// Span tracking over constant windows: 0.1 is loud, 0 is quiet.
std::vector<float> windows(const std::string& pattern) {
  std::vector<float> samples;
  for (char c : pattern) samples.insert(samples.end(), 1280, c == 'L' ? 0.1f : 0.0f);
  return samples;
}

TEST_F(RescueTest, SpansGatherLoudWindowsWithUpToThreeWindowsBeforeThem) {
  testing::LogCapture log;
  auto r = load({}, "set");
  Peer peer(*r);
  peer.updateRescueSpans(windows("qqqqL"), 10);
  auto s = peer.rescue();
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.startFrame, 14);
  EXPECT_EQ(s.preRollFrames, 3);
  EXPECT_EQ(s.spanSamples, 4u * 1280);
  // Loud, quiet, loud, quiet, quiet: one span of two speech windows, closed
  // on its fifth window; its constant audio yields no words.
  peer.updateRescueSpans(windows("qLqq"), 15);
  s = peer.rescue();
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.tailSamples, 0u);
  EXPECT_EQ(r->statistics().detectedBlankSpanCount, 1);
  EXPECT_TRUE(log.contains("Blank-span rescue found no lexical content in a 0.64s span at frame 11"));
  // Right after a close, one quiet window gives a pre-roll of one.
  peer.updateRescueSpans(windows("qL"), 19);
  EXPECT_EQ(peer.rescue().preRollFrames, 1);
  // A single loud window is dropped without counting.
  peer.updateRescueSpans(windows("qq"), 21);
  EXPECT_EQ(r->statistics().detectedBlankSpanCount, 1);
  // 188 windows overflow the span's audio; it is dropped at its close.
  peer.updateRescueSpans(windows(std::string(188, 'L') + "qq"), 23);
  EXPECT_EQ(r->statistics().detectedBlankSpanCount, 1);
  // A chunk shorter than a window changes nothing.
  peer.updateRescueSpans(std::vector<float>(1000, 0.1f), 300);
  EXPECT_FALSE(peer.rescue().open);
}

TEST_F(RescueTest, ALexicalTokenInTheSpansRangeMeansItHadOutput) {
  auto r = load({}, "set");
  Peer peer(*r);
  const auto lexical = [](double start) { return TokenTiming{"\u2581b40p1", 168, start, start + 0.08, 1}; };
  // Speech windows at frames 10 and 11; the range runs from frame 9 to 16.
  struct Case {
    TokenTiming timing;
    int64_t detected;
  };
  const Case cases[] = {{lexical(9 * 0.08), 0},
                        {lexical(16 * 0.08), 0},
                        {lexical(8 * 0.08), 1},
                        {lexical(17 * 0.08), 1},
                        {TokenTiming{".", 1028, 12 * 0.08, 13 * 0.08, 1}, 1},
                        {TokenTiming{"\u2581", 1029, 12 * 0.08, 13 * 0.08, 1}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timing.token + " at " + std::to_string(c.timing.startTime));
    r->reset();
    peer.addTiming(c.timing);
    peer.updateRescueSpans(windows("qqqqqqqqqqLLqq"), 0);
    EXPECT_EQ(r->statistics().detectedBlankSpanCount, c.detected);
  }
}

// --- Vocabulary bias ----------------------------------------------------------

using Terms = std::vector<CustomVocabularyTerm>;

ml::MLMultiArrayPtr logitsWith(std::map<int64_t, float> values, ml::MLMultiArrayDataType type) {
  auto a = ml::MLMultiArray::make({1, 1, 1, testing::kNemotronStandInBlank + 1}, type);
  for (const auto& [i, v] : values) a->setNumber(i, v);
  return a;
}

TEST_F(RescueTest, BiasBoostsTheTermsTokensAndFlipsOnlyOnAStrictlyHigherScore) {
  auto r = load({}, "set");
  Peer peer(*r);
  const int64_t term = 3 * 128 + 40;  // "▁b40p3"
  EXPECT_EQ(peer.selectToken(*logitsWith({{7, 5}, {term, 0.6f}}, ml::MLMultiArrayDataType::float32)), 7);
  r->setCustomVocabulary(Terms{CustomVocabularyTerm("b40p3")});
  ASSERT_TRUE(peer.hasBias());
  EXPECT_TRUE(r->vocabularyBiasPrefersLogits());
  for (auto type : {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float16}) {
    SCOPED_TRACE(ml::dataTypeName(type));
    EXPECT_EQ(peer.selectToken(*logitsWith({{7, 5}}, type)), 7);                // 0 + 4.5 < 5
    EXPECT_EQ(peer.selectToken(*logitsWith({{7, 5}, {term, 0.5f}}, type)), 7);  // equal does not flip
    EXPECT_EQ(peer.selectToken(*logitsWith({{7, 5}, {term, 0.75f}}, type)), term);
  }
  // Logits read through their strides (a padded layout).
  std::vector<float> padded(2 * 1041, -100.0f);
  for (int i = 0; i < 1041; ++i) padded[static_cast<size_t>(2 * i)] = 0;
  padded[2 * 7] = 5;
  padded[2 * term] = 0.75f;
  auto strided = ml::MLMultiArray::wrap(padded.data(), {1, 1, 1, 1041}, ml::MLMultiArrayDataType::float32,
                                        {2082, 2082, 2082, 2}, nullptr);
  EXPECT_EQ(peer.selectToken(*strided), term);
  // Observed text that begins the term makes its continuations candidates.
  r->setCustomVocabulary(Terms{});
  EXPECT_FALSE(peer.hasBias());
  EXPECT_FALSE(r->vocabularyBiasPrefersLogits());
}

TEST_F(RescueTest, BiasFlipsAreReportedOnStandardErrorWhenAsked) {
  testing::ScopedNemotronSettings withLog(NemotronMultilingualSettings{0, 2, 0.0025f, true, true});
  auto r = load({}, "set");
  r->setCustomVocabulary(Terms{CustomVocabularyTerm("b40p3", 2.0f)});
  voxlet::testing::FdCapture err(STDERR_FILENO);
  Peer(*r).selectToken(*logitsWith({{7, 1}, {424, 0.5f}}, ml::MLMultiArrayDataType::float32));
  Peer(*r).selectToken(*logitsWith({{testing::kNemotronStandInBlank, 1}}, ml::MLMultiArrayDataType::float32));
  EXPECT_EQ(err.finish(),
            "bias-flip: '\u2581b7p0'(1.0) -> '\u2581b40p3'(0.5)\n"
            "bias-flip: '<blank>'(1.0) -> '\u2581b40p3'(0.0)\n");
}

TEST_F(RescueTest, BiasWarnsAboutHeavyWeightsAndUnusableTerms) {
  testing::LogCapture log;
  auto r = load({}, "set");
  r->setCustomVocabulary(Terms{CustomVocabularyTerm("b40p3", 7.0f), CustomVocabularyTerm("b41p3", 2.0f)});
  EXPECT_TRUE(log.contains("Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead (a weight that "
                           "large is a CTC rescoring value, not a per-token logit bonus)"));
  r->setCustomVocabulary(Terms{CustomVocabularyTerm("ab"), CustomVocabularyTerm("b40p3", 0.0f)});
  EXPECT_TRUE(log.contains("Custom vocabulary: no usable terms after length/weight guards"));
  EXPECT_FALSE(Peer(*r).hasBias());
}

TEST_F(RescueTest, BiasLoadsALogitsStepModelBesideTheArgmaxOneAndDecodesWithIt) {
  NemotronStandInOptions argmax;
  argmax.decoder = argmax.joint = false;
  argmax.decoderJointArgmax = true;
  argmax.decoderJoint = true;  // written, but the arg-max model takes precedence at loading
  argmax.recorderPrefix = "bias-";
  testing::LogCapture log;
  auto r = load(argmax, "argmax");
  EXPECT_EQ(Peer(*r).slots(), (Peer::Slots{true, false, false, false, true, false, false}));
  r->setCustomVocabulary(Terms{CustomVocabularyTerm("b40p3")});
  EXPECT_TRUE(log.contains("Loaded decoder_joint for custom vocabulary"));
  EXPECT_TRUE(log.contains("Custom vocabulary active: preferring the logits-producing step decoder"));
  EXPECT_TRUE(r->vocabularyBiasPrefersLogits());
  auto fused = ml::InputRecorder::named("bias-decoder_joint");
  auto argmaxCalls = ml::InputRecorder::named("bias-decoder_joint_argmax");
  fused->clear();
  argmaxCalls->clear();
  const auto words = testing::nemotronWordScript(4, 2, 3);
  r->process(testing::renderNemotronWords(words, kRescueChunk));
  EXPECT_GT(fused->count(), 0u);
  EXPECT_EQ(argmaxCalls->count(), 0u);
  std::vector<int64_t> got = idsOf(r->finishWithTokenTimings().second).words;
  EXPECT_EQ(got, testing::expectedNemotronWords(words));

  // Without a decoder_joint file the bias stays off, with an error.
  NemotronStandInOptions only = argmax;
  only.decoderJoint = false;
  only.recorderPrefix.clear();
  auto lean = load(only, "argmax-only");
  lean->setCustomVocabulary(Terms{CustomVocabularyTerm("b40p3")});
  EXPECT_TRUE(log.contains("Custom vocabulary requires a logits-producing step decoder"));
  EXPECT_FALSE(Peer(*lean).hasBias());
}

}  // namespace
}  // namespace voxlet
