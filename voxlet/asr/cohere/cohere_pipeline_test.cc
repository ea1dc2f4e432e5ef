/*
 * Drives the recognizer with scripted models that replay a fixed token list and note what they
 * were fed, so step counts, masks and window lengths can be checked exactly. A script of {101,
 * 102} makes the decoder give those ids from step 9 on, where the last of the ten prompt tokens is
 * fed, and the end token after them. The scripted models write to a record shared with the
 * fixture; a test that reads the steps of a second decode puts in a fresh record first, or two
 * runs would mix. The loading tests work on model folders and a vocabulary written to a temporary
 * folder instead.
 */
#include "voxlet/asr/cohere/cohere_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "voxlet/asr/cohere/testing/scripted_cohere.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ml::MLMultiArrayDataType;
using testing::CohereStep;
using testing::ScriptedCohereOptions;
using testing::ScriptedCohereRecord;

// The hop is 160 samples at 16 kHz, so 160 samples make one feature frame and 35 s make 3500. The
// feature lengths expected further down rest on this.
std::shared_ptr<const CohereMelSpectrogram> frontEnd() {
  using M = CohereAsrConfig::MelSpec;
  return std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config{
      CohereAsrConfig::sampleRate, 400, M::hopLength, M::nMels, M::fMin, M::fMax, M::preemphasis, 2.0f,
      5.9604645e-8f, 1e-5f});
}

// The seed is fixed, so a given length yields the same samples on each call and a failure can be
// repeated.
std::vector<float> noise(size_t n) {
  std::mt19937 rng(5);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(rng);
  return x;
}

TEST(CohereLanguageTest, RawValuesNamesAndPrompts) {
  const auto& all = allCohereLanguages();
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all.front(), CohereLanguage::english);
  EXPECT_EQ(all.back(), CohereLanguage::korean);
  // Lookup is case-sensitive, and an unknown value gives nothing instead of a default language.
  EXPECT_EQ(cohereLanguageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(cohereLanguageFromRawValue("zh"), CohereLanguage::chinese);
  // The two prompts differ in positions 4 and 5 alone, where the language's token id stands twice:
  // 50 for Chinese, 62 for English.
  EXPECT_THAT(promptSequence(CohereLanguage::chinese), ElementsAre(13764, 7, 4, 16, 50, 50, 5, 9, 11, 13));
  EXPECT_THAT(promptSequence(CohereLanguage::english), ElementsAre(13764, 7, 4, 16, 62, 62, 5, 9, 11, 13));
  for (auto language : all) {
    EXPECT_EQ(cohereLanguageFromRawValue(rawValue(language)), language);
    EXPECT_FALSE(englishName(language).empty());
  }
  EXPECT_EQ(englishName(CohereLanguage::greek), "Greek");
  EXPECT_EQ(tokenId(CohereLanguage::vietnamese), 194);
  EXPECT_EQ(std::string(CohereAsrError::invalidInput("x").what()), "Invalid input: x");
  EXPECT_EQ(std::string(CohereAsrError::generationFailed("y").what()), "Generation failed: y");
}

// Sets the script alone; the other options keep their defaults, among them 438 encoder frames and
// half-precision caches.
ScriptedCohereOptions withScript(std::vector<int64_t> script) {
  ScriptedCohereOptions options;
  options.script = std::move(script);
  return options;
}

class CohereDecoderTest : public ::testing::Test {
 protected:
  // Builds a new scripted decoder that reports to the current record and runs the decoder loop on
  // it, without front end or encoder. The hidden states are not filled, since the tests look at
  // ids, masks and caches. The default of 438 valid frames leaves the whole encoder output open in
  // the cross mask.
  CoherePipeline::DecodedTokens decode(const ScriptedCohereOptions& options, int maxNewTokens, bool staticMask = true,
                                       float penalty = 1.0f, int ngram = 0, int64_t validFrames = 438) {
    models = testing::makeScriptedCohere(options, record);
    auto hidden = ml::MLMultiArray::make({1, options.encoderFrames, 8}, MLMultiArrayDataType::float16);
    return CoherePipeline::decodeCacheExternal(hidden, validFrames, CohereLanguage::english, maxNewTokens, penalty,
                                               ngram, *models.decoder, staticMask);
  }
  std::vector<int64_t> fedTokens() const {
    std::vector<int64_t> ids;
    for (const auto& s : record->steps) ids.push_back(s.inputId);
    return ids;
  }
  std::shared_ptr<ScriptedCohereRecord> record = std::make_shared<ScriptedCohereRecord>();
  CoherePipeline::LoadedModels models;
};

// The ten prompt tokens take steps 0 to 9. Step 9 already yields 101, which is fed at step 10 and
// yields 102, and so on; step 12 feeds 103 and yields the end token, which is neither returned nor
// fed. That makes 13 steps for three ids.
TEST_F(CohereDecoderTest, FeedsThePromptThenGeneratesUntilTheEndToken) {
  auto decoded = decode(withScript({101, 102, 103}), 50);
  EXPECT_THAT(decoded.ids, ElementsAre(101, 102, 103));
  EXPECT_FALSE(decoded.reachedStepLimit);
  EXPECT_THAT(fedTokens(), ElementsAre(13764, 7, 4, 16, 62, 62, 5, 9, 11, 13, 101, 102, 103));
  for (size_t s = 0; s < record->steps.size(); ++s) {
    // One token is fed per step, prompt included, so the position must equal the step index with
    // no restart where generation begins.
    EXPECT_EQ(record->steps[s].positionId, static_cast<int64_t>(s));
    EXPECT_TRUE(record->steps[s].cachesCarried) << s;
    EXPECT_EQ(record->steps[s].cacheType, MLMultiArrayDataType::float16);
  }
}

TEST_F(CohereDecoderTest, StepCounts) {
  // The end token at step 9: nothing.
  EXPECT_TRUE(decode(withScript({}), 50).ids.empty());
  // maxNewTokens 0: ten steps, at most one token.
  record = std::make_shared<ScriptedCohereRecord>();
  // The step limit is the ten prompt tokens plus maxNewTokens. Step 9 feeds the last prompt token
  // and its output counts as generated, so a limit of n can return n + 1 ids.
  auto one = decode(withScript({101, 102}), 0);
  EXPECT_THAT(one.ids, ElementsAre(101));
  EXPECT_TRUE(one.reachedStepLimit);
  EXPECT_FALSE(one.limitWasTheModels);
  EXPECT_EQ(record->steps.size(), 10u);
  // Never more than 99 tokens, whatever was asked.
  record = std::make_shared<ScriptedCohereRecord>();
  // The script is longer than the decoder can go, so the end token cannot stop the loop first.
  // Steps 9 to 107 yield one id each, which is 99.
  std::vector<int64_t> many(150);
  for (size_t i = 0; i < many.size(); ++i) many[i] = 100 + static_cast<int64_t>(i);
  auto capped = decode(withScript(many), 500);
  EXPECT_EQ(capped.ids.size(), 99u);
  EXPECT_TRUE(capped.reachedStepLimit);
  EXPECT_TRUE(capped.limitWasTheModels);
  EXPECT_EQ(record->steps.size(), 108u);
}

TEST_F(CohereDecoderTest, SelfAttentionMasks) {
  decode(withScript({101, 102}), 50, true);
  // Ten prompt steps and one for each of the two scripted ids.
  ASSERT_EQ(record->steps.size(), 12u);
  for (const auto& step : record->steps) {
    ASSERT_EQ(step.selfMask.size(), 108u);
    // At step 3, entries 0 to 3 are 0 and entries 4 to 107 are -10000: the current position may
    // see itself and the past, not the unused rest of the cache.
    for (int64_t p = 0; p < 108; ++p) ASSERT_EQ(step.selfMask[p], p <= step.positionId ? 0.0f : -10000.0f);
  }
  record = std::make_shared<ScriptedCohereRecord>();
  // The growing mask has one entry per position so far and nothing to block, so step 3 has four
  // zeros.
  decode(withScript({101, 102}), 50, false);
  for (const auto& step : record->steps)
    EXPECT_EQ(step.selfMask, std::vector<float>(static_cast<size_t>(step.positionId + 1), 0.0f));
}

TEST_F(CohereDecoderTest, CrossMaskAndCacheTypes) {
  auto options = withScript({101});
  // The caches must be created in the type the decoder declares for them, not in a fixed one.
  options.declaredCacheType = MLMultiArrayDataType::float32;
  decode(options, 50, true, 1.0f, 0, 100);
  // Refers into the current record, so it has to be read before that record is replaced below.
  const auto& cross = record->steps.front().crossMask;
  ASSERT_EQ(cross.size(), 438u);
  // With 100 valid frames of 438, index 99 is the last open one and index 100 the first blocked.
  EXPECT_EQ(cross[99], 0.0f);
  EXPECT_EQ(cross[100], -10000.0f);
  EXPECT_EQ(cross[437], -10000.0f);
  EXPECT_EQ(record->steps.front().cacheType, MLMultiArrayDataType::float32);
  // A decoder that declares nothing about its caches gets half precision.
  record = std::make_shared<ScriptedCohereRecord>();
  options.declaredCacheType = std::nullopt;
  decode(options, 50);
  EXPECT_EQ(record->steps.front().cacheType, MLMultiArrayDataType::float16);
}

// The rules of a step see every token fed before it, the prompt included,
// but not the one fed at the step itself.
TEST_F(CohereDecoderTest, TokenRulesSeeEveryTokenFedBefore) {
  // An n-gram size of 1 bans whatever is in the history. 77 is picked at step 9 and again at step
  // 10, because the 77 being fed there is not in the history yet. At step 11 it is banned and the
  // pick falls to id 0, which passes twice for the same reason, then to id 1. The limit of 5 ends
  // the loop after six ids.
  EXPECT_THAT(decode(withScript(std::vector<int64_t>(20, 77)), 5, true, 1.0f, 1).ids, ElementsAre(77, 77, 0, 0, 1, 1));
  // 7 is a prompt id, so it is banned from the first generated step on.
  record = std::make_shared<ScriptedCohereRecord>();
  EXPECT_THAT(decode(withScript(std::vector<int64_t>(20, 7)), 3, true, 1.0f, 1).ids, ElementsAre(0, 0, 1, 1));
  // A repetition penalty of 1 changes nothing.
  record = std::make_shared<ScriptedCohereRecord>();
  EXPECT_THAT(decode(withScript({101, 101, 102}), 50, true, 1.0f, 0).ids, ElementsAre(101, 101, 102));
}

// ADD_FAILURE is reached only if decoding returns normally, so a decoder that leaves out an output
// must raise an error and not yield a partial result.
TEST_F(CohereDecoderTest, MissingOutputs) {
  try {
    auto options = withScript({101});
    options.dropLogits = true;
    decode(options, 50);
    ADD_FAILURE();
  } catch (const CohereAsrError& e) {
    EXPECT_EQ(e.kind(), CohereAsrError::Kind::decodingFailed);
    EXPECT_EQ(std::string(e.what()), "Decoding failed: Decoder output missing 'logits'");
  }
  try {
    auto options = withScript({101, 102});
    // Step 4 lies within the prompt, so an incomplete cache is an error there too, before any id
    // is generated.
    options.dropCacheLayerAtStep = 4;
    decode(options, 50);
    ADD_FAILURE();
  } catch (const CohereAsrError& e) {
    EXPECT_EQ(std::string(e.what()), "Decoding failed: Missing updated cache for layer 3");
  }
}

// The scaled length is rounded up so that a partly covered frame still counts, then held to the
// encoder's real sequence length (400 in the third case) and to at least 1, even for no features.
TEST(CohereEncoderTest, ValidFrames) {
  EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
  EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
  EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 400, 3500, 438), 400);
  EXPECT_EQ(CoherePipeline::encoderValidFrames(1000, 438, 3500, 438), 126);  // ⌈125.14⌉
  EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
}

class CoherePipelineTest : public ::testing::Test {
 protected:
  CoherePipeline::TranscriptionResult run(size_t samples, bool longForm, int maxNewTokens = 50) {
    const auto audio = noise(samples);
    return longForm ? pipeline.transcribeLong(audio, models, CohereLanguage::english, maxNewTokens, 1.0f, 0)
                    : pipeline.transcribe(audio, models, CohereLanguage::english, maxNewTokens, 1.0f, 0);
  }
  // Must stay declared before models: members are initialized in declaration order, and the
  // initializer of models takes this record.
  std::shared_ptr<ScriptedCohereRecord> record = std::make_shared<ScriptedCohereRecord>();
  CoherePipeline::LoadedModels models = testing::makeScriptedCohere(withScript({101, 102, 103, 104, 105}), record);
  CoherePipeline pipeline{frontEnd()};
};

// Windows of 35 s every 30 s; each window's front end sees that window alone.
TEST_F(CoherePipelineTest, WindowsOfLongAudio) {
  struct Case {
    size_t samples;
    bool longForm;
    std::vector<int64_t> featureLengths;
  };
  // 560001 samples are one too many for a single window, so a second starts at 480000 and holds
  // 80001 samples, or 500 whole hops. 1600000 samples need starts at 0, 480000, 960000 and
  // 1440000, and the last window has 160000 samples left, or 1000 hops.
  const std::vector<Case> cases = {
      {160, false, {1}},
      {560000, false, {3500}},
      {560000, true, {3500}},
      {560001, true, {3500, 500}},
      {1600000, true, {3500, 3500, 3500, 1000}},
      // A plain transcription of 40 s no longer drops the last 5 s.
      {640000, false, {3500, 1000}},
  };
  for (const auto& c : cases) {
    // The cases share one record, so lengths from the case before must go first.
    record->featureLengths.clear();
    auto result = run(c.samples, c.longForm);
    // The five ids repeated by neighbouring windows exceed the four that the splice needs to
    // accept a match.
    EXPECT_THAT(record->featureLengths, ElementsAreArray(c.featureLengths)) << c.samples;
    // Every window says the same five words; the splice keeps them once.
    EXPECT_EQ(result.text, "w101 w102 w103 w104 w105") << c.samples;
    EXPECT_FALSE(result.truncated);
  }
}

// 159 samples are one short of a hop.
TEST_F(CoherePipelineTest, TooLittleAudio) {
  try {
    run(159, false);
    ADD_FAILURE();
  } catch (const CohereAsrError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid input: Audio too short to extract mel features");
  }
  // The refusal comes before the encoder is run.
  EXPECT_TRUE(record->featureLengths.empty());
}

TEST_F(CoherePipelineTest, CallersLimitIsReportedAsTruncation) {
  // Steps 9, 10 and 11 yield three ids and the loop stops before the end token appears. The text
  // so far is returned along with the flag.
  auto result = run(32000, false, 2);
  EXPECT_EQ(result.text, "w101 w102 w103");
  EXPECT_TRUE(result.truncated);
}

// A window whose decoder fills all 108 positions is decoded again in halves.
TEST_F(CoherePipelineTest, SaturatedWindowIsSplit) {
  // 120 ids exceed the 99 a pass can yield, and the caller's 500 is far above that, so the
  // decoder's own limit is what stops each pass.
  std::vector<int64_t> many(120);
  for (size_t i = 0; i < many.size(); ++i) many[i] = 100 + static_cast<int64_t>(i);
  models = testing::makeScriptedCohere(withScript(many), record);
  // Halves overlap by 5 s: 35 s splits into two of 20 s, and 20 s into two of 12.5 s. The first
  // half is split to the end before the second is begun, which gives the order of lengths below.
  auto result = run(560000, false, 500);
  // The whole, then halves of 20 s, then quarters of 12.5 s: every pass
  // saturates, and the shortest are reported.
  EXPECT_THAT(record->featureLengths, ElementsAre(3500, 2000, 1250, 1250, 2000, 1250, 1250));
  EXPECT_TRUE(result.truncated);
  // A lower bound, as the total depends on how the halves are spliced.
  EXPECT_GE(result.tokenIds.size(), 99u);
}

class CohereLoadTest : public ::testing::Test {
 protected:
  // The v2 decoder declares the input k_cache_0 and the v1 decoder declares nothing, so v1 can be
  // found on disk and still be refused.
  void SetUp() override {
    ml::ScriptedBackend::registerScript("cohere-silent", [](const ml::MLFeatureProvider&, ml::MLState*) {
      return std::map<std::string, ml::MLFeatureValue>{};
    });
    ml::ScriptedBackend::writeModelFolder(dir / "cohere_encoder.mlmodelc", {}, "cohere-silent");
    ml::MLModelDescription cacheExternal;
    cacheExternal.inputDescriptionsByName["k_cache_0"] =
        testing::arrayFeature("k_cache_0", {1, 8, 108, 128}, MLMultiArrayDataType::float16);
    ml::ScriptedBackend::writeModelFolder(dir / "cohere_decoder_cache_external_v2.mlmodelc", cacheExternal,
                                          "cohere-silent");
    ml::ScriptedBackend::writeModelFolder(dir / "cohere_decoder_cache_external.mlmodelc", {}, "cohere-silent");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a test loads it. The keys cover one that is no number and one with a plus sign.
    std::ofstream(dir / "vocab.json") << R"({"0": "<unk>", "x": "dropped", "+7": "seven"})";
  }
  CoherePipeline::LoadedModels load(CoherePipeline::DecoderVariant variant) {
    return CoherePipeline::loadModels(dir.path(), dir.path(), dir.path(), variant, ml::MLComputeUnits::cpuOnly);
  }
  testing::TempFolder dir;
};

TEST_F(CohereLoadTest, LoadsModelsAndVocabulary) {
  testing::CategoryLog log("CoherePipeline");
  auto models = load(CoherePipeline::DecoderVariant::v2);
  // The key "x" is dropped without an error and "+7" is read as 7, which leaves two of the three
  // entries.
  EXPECT_EQ(models.vocabulary, (Vocabulary{{0, "<unk>"}, {7, "seven"}}));
  EXPECT_EQ(models.decoderVariant, CoherePipeline::DecoderVariant::v2);
  EXPECT_EQ(models.encoder->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(log.contains("Loaded vocabulary with 2 tokens"));
  EXPECT_TRUE(log.contains("Loading encoder from " + (dir / "cohere_encoder.mlmodelc").string()));
}

TEST_F(CohereLoadTest, RefusesWhatCannotServe) {
  // v1 present but not cache-external.
  try {
    load(CoherePipeline::DecoderVariant::v1);
    ADD_FAILURE();
  } catch (const CohereAsrError& e) {
    EXPECT_EQ(e.kind(), CohereAsrError::Kind::decodingFailed);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("is not cache-external (missing k_cache_0)."));
  }
  // With the folder gone the same call must fail as modelNotFound and name the path and variant,
  // not as decodingFailed.
  fs::remove_all(dir / "cohere_decoder_cache_external.mlmodelc");
  try {
    load(CoherePipeline::DecoderVariant::v1);
    ADD_FAILURE();
  } catch (const CohereAsrError& e) {
    EXPECT_EQ(std::string(e.what()), "Model not found: Decoder not found at " +
                                         (dir / "cohere_decoder_cache_external.mlmodelc").string() +
                                         " (variant: v1).");
  }
  // Both texts are valid JSON of the wrong shape: an array, and an object whose value is a number.
  for (const char* bad : {R"(["a"])", R"({"0": 1})"}) {
    std::ofstream(dir / "vocab.json") << bad;
    try {
      load(CoherePipeline::DecoderVariant::v2);
      ADD_FAILURE();
    } catch (const CohereAsrError& e) {
      EXPECT_EQ(std::string(e.what()), "Model not found: Invalid vocab.json format");
    }
  }
  // Text that is not JSON at all, and then an absent file, pass through as the parser's and the
  // system's own errors.
  std::ofstream(dir / "vocab.json") << "{";
  EXPECT_THROW(load(CoherePipeline::DecoderVariant::v2), nlohmann::json::parse_error);
  fs::remove(dir / "vocab.json");
  EXPECT_THROW(load(CoherePipeline::DecoderVariant::v2), std::system_error);
  // vocab.json is still absent here, so getting the model error shows that the encoder is loaded
  // before the vocabulary is read.
  fs::remove_all(dir / "cohere_encoder.mlmodelc");
  EXPECT_THROW(load(CoherePipeline::DecoderVariant::v2), ml::MLModelError);
}

}  // namespace
}  // namespace voxlet
