#include "voxlet/tts/neutts/neutts_synthesizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "voxlet/tts/testing/neutts_test_models.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace neutts_synthesizer_test {

using namespace testing;
using Synth = NeuTtsSynthesizer;
// Added to a code number to form its token id, so S + 5 in a table comes back as samples of value
// 5.
constexpr int64_t S = kNeuSpeechBase;

class NeuTtsSynthesizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // folders.
    repo = std::filesystem::temp_directory_path() /
           ("neutts-synth-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    writeNeuSpeakerFiles(repo);
  }
  void TearDown() override { std::filesystem::remove_all(repo); }

  // Builds new models on each call, while log and repo stay those of the fixture.
  Synth synth(const NeuStandIn& o, std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer = neuTokenizer()) {
    return Synth(neuStandInModels(o, log, repo, std::move(tokenizer)));
  }
  // The default top-k of 1 leaves a single candidate, so the seed has no influence unless a test
  // raises it.
  Synth::Result run(const NeuStandIn& o, const std::string& speaker = "emily", float temperature = 1, int topK = 1,
                    uint64_t seed = 0) {
    return synth(o).synthesize("hello", speaker, "neutral", temperature, topK, seed);
  }

  std::filesystem::path repo;
  std::shared_ptr<NeuDecodeLog> log = std::make_shared<NeuDecodeLog>();
};

std::string errorOf(const std::function<void()>& f) { return failureText<std::exception>(f); }

// "hello hello" (emily's reference and the text: "hello", "Ġ", "hello") and
// codes 1, 2, 3 make a prompt of 3 + 3 + 3 = 9 ids.
TEST_F(NeuTtsSynthesizerTest, GreedyRunFollowsTheTableAndHoldsTheEndBack) {
  NeuStandIn o;
  // 259 is not a speech code: it is fed and counted as a token but adds nothing to the audio,
  // hence two codes from three entries.
  o.table = {S + 5, 259, S + 7};
  const auto result = run(o);
  ASSERT_EQ(log->promptLengths, std::vector<int32_t>{9});
  // The table, then index 0 (every other logit is 0) until 50 tokens, then the end.
  std::vector<int32_t> fed = {S + 5, 259, S + 7};
  fed.resize(50, 0);
  EXPECT_EQ(log->tokens, fed);
  // The 51st token is the end token, which is not fed, so decode runs 50 times at positions 9 to
  // 58.
  ASSERT_EQ(log->positions.size(), 50u);
  EXPECT_EQ(log->positions.front(), 9);
  EXPECT_EQ(log->positions.back(), 58);
  EXPECT_EQ(result.generatedTokenCount, 51);
  EXPECT_EQ(result.codeCount, 2);
  // Two codes of 480 samples each; sample 480 is the first one of the second code.
  ASSERT_EQ(result.samples.size(), 960u);
  EXPECT_EQ(result.samples[0], 5);
  EXPECT_EQ(result.samples[480], 7);
  EXPECT_EQ(log->codecInputs, std::vector<int64_t>{2});
  EXPECT_GE(result.decodeSeconds, 0);
}

TEST_F(NeuTtsSynthesizerTest, HalfPrecisionOutputsGiveTheSameSpeech) {
  NeuStandIn o;
  o.table = {S + 5, 259, S + 7};
  const auto single = run(o);
  o.halfLogits = true;
  o.audioType = ml::MLMultiArrayDataType::float16;
  const auto half = run(o);
  // Exact equality is fair here, because the small whole numbers used as samples are exact in half
  // precision.
  EXPECT_EQ(half.samples, single.samples);
  EXPECT_EQ(half.generatedTokenCount, single.generatedTokenCount);
}

TEST_F(NeuTtsSynthesizerTest, SameSeedSameSpeechOtherSeedOtherSpeech) {
  NeuStandIn o;
  o.flatLogits = true;
  o.table.resize(80);  // the end token rises after 80 steps
  const auto first = run(o, "paul", 1.0f, 50, 42);
  const auto firstTokens = log->tokens;
  // Without this the second run's tokens would be appended to the first run's and the comparison
  // would fail.
  log->tokens.clear();
  const auto again = run(o, "paul", 1.0f, 50, 42);
  EXPECT_EQ(log->tokens, firstTokens);
  EXPECT_EQ(again.samples, first.samples);
  log->tokens.clear();
  run(o, "paul", 1.0f, 50, 43);
  EXPECT_NE(log->tokens, firstTokens);
  // The 80 table steps plus the end token.
  EXPECT_EQ(first.generatedTokenCount, 81);
  std::set<int32_t> distinct(firstTokens.begin(), firstTokens.end());
  EXPECT_GT(distinct.size(), 20u) << "top-50 sampling should spread over many speech tokens";
}

TEST_F(NeuTtsSynthesizerTest, GenerationStopsAtTheLastCachePosition) {
  // A 768-id prompt leaves positions 768 … 2046: 1279 tokens, no end token.
  std::ofstream(repo / "samples" / "sophie.json") << NeuTtsPrompt::SpeakerReference{std::vector<int64_t>(763, 1), "hello"}.toJsonText();
  NeuStandIn o;
  // Longer than any possible run, so the table cannot run out before the cache does. The same
  // holds in the next test.
  o.table.assign(3000, S + 9);
  const auto result = synth(o).synthesize("", "sophie", "neutral", 1, 1, 0);
  EXPECT_EQ(log->promptLengths, std::vector<int32_t>{768});
  EXPECT_EQ(result.generatedTokenCount, 1279);
  EXPECT_EQ(result.codeCount, 1279);
  ASSERT_EQ(log->positions.size(), 1279u);
  EXPECT_EQ(log->positions.back(), 2046);
}

TEST_F(NeuTtsSynthesizerTest, TheCodecTakesAtMostTwoThousandCodes) {
  // Reference text "" and text "" encode to one space: a 4-id prompt, 2043 tokens.
  std::ofstream(repo / "samples" / "steven.json") << NeuTtsPrompt::SpeakerReference{{}, ""}.toJsonText();
  NeuStandIn o;
  o.table.assign(3000, S + 3);
  const auto result = synth(o).synthesize("", "steven", "neutral", 1, 1, 0);
  // The loop feeds positions 4 to 2046, which is 2047 − 4 = 2043 tokens. All are speech codes, so
  // codeCount reports 2043 while the codec receives 2000.
  EXPECT_EQ(result.generatedTokenCount, 2043);
  EXPECT_EQ(result.codeCount, 2043);
  EXPECT_EQ(log->codecInputs, std::vector<int64_t>{2000});
  EXPECT_EQ(result.samples.size(), 2000u * 480);
}

TEST_F(NeuTtsSynthesizerTest, RefusalsAndModelFaults) {
  NeuStandIn speech;
  speech.table = {S + 1};
  NeuStandIn noSpeech;
  noSpeech.table = {259, 260};
  // The faulty variants start as copies of the working one and change one setting each, so a
  // failure can be traced to that setting.
  NeuStandIn noLogits = speech;
  noLogits.omitLogits = true;
  NeuStandIn shortCache = speech;
  // One layer short of 28: 27 × 1,048,576 = 28,311,552 values. kv_k is checked first, so the
  // message names it.
  shortCache.kvValues = NeuTtsConstants::layerCacheValues * 27;
  NeuStandIn nanAudio = speech;
  nanAudio.nanAudio = true;
  NeuStandIn nanLogits = speech;
  nanLogits.nanLogits = true;
  // The id made from this code is above 2,147,483,647, the largest value a 32-bit input holds.
  // Only the case that uses steven reads this file.
  std::ofstream(repo / "samples" / "steven.json") << NeuTtsPrompt::SpeakerReference{{3000000000}, "hello"}.toJsonText();
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"unknown speaker", [&] { run(speech, "Emily"); }, "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven"},
      {"top-k of zero", [&] { run(speech, "emily", 1, 0); }, "Invalid NeuTts synthesis argument: top-k must be at least 1, got 0"},
      {"NaN temperature", [&] { run(speech, "emily", NAN, 5); },
       "Invalid NeuTts synthesis argument: temperature must be a finite number"},
      {"infinite temperature", [&] { run(speech, "emily", INFINITY, 5); },
       "Invalid NeuTts synthesis argument: temperature must be a finite number"},
      {"no speech token", [&] { run(noSpeech); }, "The language model produced no speech tokens"},
      {"decode gives no logits", [&] { run(noLogits); }, "Model output 'logits' missing or has unexpected type"},
      {"short key/value cache", [&] { run(shortCache); },
       "Model output 'kv_k' is unusable: holds 28311552 values, expected 29360128"},
      {"NaN samples", [&] { run(nanAudio); }, "Model output 'audio' is unusable: holds samples that are not finite numbers"},
      {"NaN logits", [&] { run(nanLogits); }, "Model output 'logits_last' is unusable: holds no logit that can be sampled"},
      {"reference code beyond the models' ids", [&] { run(speech, "steven"); },
       "Invalid NeuTts synthesis argument: token id 3000000310 does not fit the models' 32-bit input"},
      {"no end token in the tokenizer",
       [&] {
         NeuTokenizerOptions t;
         t.withEnd = false;
         synth(speech, neuTokenizer(t)).synthesize("hello", "emily", "neutral", 1, 1, 0);
       },
       "Special token <|SPEECH_GENERATION_END|> missing from tokenizer vocabulary"},
  };
  // Messages are compared in full, so rewording an error in the synthesizer means changing the
  // table too.
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.message) << c.name;
  // paul is still in the speaker list, so the call passes the name check and fails on reading the
  // file.
  std::filesystem::remove(repo / "samples" / "paul.json");
  EXPECT_THROW(run(speech, "paul"), std::system_error);
  // A failed call leaves the models usable.
  EXPECT_EQ(run(speech).codeCount, 1);
}

TEST_F(NeuTtsSynthesizerTest, ZeroTemperatureIsGreedyWhateverTheSeed) {
  NeuStandIn o;
  o.table = {S + 4, S + 6};
  for (uint64_t seed : {0ULL, 1ULL, 12345ULL}) {
    log->tokens.clear();
    const auto result = synth(o).synthesize("hello", "emily", "neutral", 0.0f, 50, seed);
    // Just the two table steps are checked. Past the table the logits tie, and tied candidates
    // keep equal weights even at temperature 0, so the seed can still choose among them.
    EXPECT_EQ(result.samples[0], 4);
    EXPECT_EQ(result.samples[480], 6);
  }
}

}  // namespace neutts_synthesizer_test
}  // namespace voxlet::tts
