/*
 * Covers the SenseVoice path from its config helpers through transcription to loading and
 * downloading its models. Transcription runs on scripted models that read a known word script back
 * from level-coded audio and record the buckets, lengths and query ids the encoder was given, so
 * both the text and the calls can be checked. The loading tests write silent models and a small
 * vocabulary into a temporary folder, and the download fixture publishes the same kind of bundle
 * on a test hub.
 */
#include "voxlet/asr/sensevoice/sense_voice_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/sensevoice/testing/scripted_sense_voice.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/asr/testing/level_coded_audio.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace sense_voice_manager_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::levelCodedAudio;
using testing::levelCodedScript;
using testing::levelCodedText;
using testing::makeScriptedSenseVoice;

TEST(SenseVoiceConfigTest, BucketsPrecisionsAndNames) {
  // The pairs sit on both sides of a bucket edge, and 5000 shows the last bucket being returned
  // for a count it cannot hold.
  for (auto [frames, bucket] :
       std::vector<std::pair<int, int>>{{1, 128}, {128, 128}, {129, 256}, {1025, 1800}, {1800, 1800}, {5000, 1800}})
    EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
  EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("fp32"), SenseVoiceEncoderPrecision::fp32);
  EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("FP32"), std::nullopt);
  EXPECT_EQ(senseVoiceEncoderName(SenseVoiceEncoderPrecision::int8), "SenseVoiceSmall_int8");
  EXPECT_EQ(senseVoiceEncoderName(SenseVoiceEncoderPrecision::fp16), "SenseVoiceSmall");
  EXPECT_THAT(SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision::fp32),
              UnorderedElementsAre("SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc", "vocab.json"));
}

TEST(SenseVoiceManagerTest, CtcCollapseKeepsRepeatsAcrossBlanks) {
  // The blank between the fives separates them, so two remain, while the adjacent sevens merge
  // into one.
  EXPECT_THAT(SenseVoiceManager::collapse({5, 5, 0, 5, 7, 7}), ElementsAre(5, 5, 7));
  EXPECT_THAT(SenseVoiceManager::collapse({0, 0, 3, 0, 0}), ElementsAre(3));
  EXPECT_TRUE(SenseVoiceManager::collapse({}).empty());
}

TEST(SenseVoiceManagerTest, TagsLanguageAndText) {
  struct Case {
    std::string raw;
    std::vector<std::string> tags;
    std::optional<std::string> language;
    std::string text;
  };
  // In the last case the second language tag is removed from the text and listed, but does not
  // replace the first as the language.
  const std::vector<Case> cases = {
      {"<|ko|><|a|>hi", {"ko", "a"}, "ko", "hi"},
      {"<|a|><|en|>hi", {"a", "en"}, "en", "hi"},  // the first language tag, not the first tag
      {"<|a|><|b|>hi", {"a", "b"}, "a", "hi"},
      {"  plain text ", {}, std::nullopt, "plain text"},
      {"<|nospeech|><|Event_UNK|>", {"nospeech", "Event_UNK"}, "nospeech", ""},
      {"<|zh|> 你好 <|en|>hello", {"zh", "en"}, "zh", "你好 hello"},
  };
  for (const auto& c : cases) {
    auto r = SenseVoiceManager::separateTags(c.raw);
    EXPECT_EQ(r.tags, c.tags) << c.raw;
    EXPECT_EQ(r.language, c.language) << c.raw;
    EXPECT_EQ(r.text, c.text) << c.raw;
  }
}

TEST(SenseVoiceManagerTest, TranscribesWordsWithTheirTags) {
  const auto words = levelCodedScript(10, 0.3, 0.6, 0.3);
  auto scripted = makeScriptedSenseVoice();
  SenseVoiceManager manager(scripted.models);
  // A feature frame covers 60 ms, so 7.68 s fills the 128 bucket exactly.
  auto result = manager.transcribeDetailed(levelCodedAudio(words, 7.68));  // 128 frames
  EXPECT_EQ(result.text, levelCodedText(words));
  EXPECT_THAT(result.tags, ElementsAre("zh", "NEUTRAL", "Speech", "woitn"));
  EXPECT_EQ(result.language, "zh");
  EXPECT_FALSE(result.truncated);
  // One entry per encoder run, so this also shows that the audio went through in a single pass.
  EXPECT_THAT(scripted.calls->buckets, ElementsAre(128));
  EXPECT_THAT(scripted.calls->speechLengths, ElementsAre(128));
  EXPECT_THAT(scripted.calls->languages, ElementsAre(0));
  EXPECT_THAT(scripted.calls->textNorms, ElementsAre(15));

  // One frame more takes the next bucket; the query ids are the manager's own.
  SenseVoiceManager english(scripted.models, 4, 14);
  // 7.74 s is 129 frames: the bucket grows to 256 while the encoder is still told the unpadded
  // length.
  auto other = english.transcribeDetailed(levelCodedAudio(words, 7.74));
  EXPECT_EQ(scripted.calls->buckets.back(), 256);
  EXPECT_EQ(scripted.calls->speechLengths.back(), 129);
  EXPECT_EQ(other.language, "en");
  EXPECT_THAT(other.tags, ElementsAre("en", "NEUTRAL", "Speech", "withitn"));
  // transcribe returns the text without tags, so it equals the script although the query ids
  // differ.
  EXPECT_EQ(english.transcribe(levelCodedAudio(words, 7.74)), levelCodedText(words));
}

// More than 1,800 frames (108 s) do not fit one pass: the recording is cut at
// a quiet point, and every word still comes out once.
TEST(SenseVoiceManagerTest, LongRecordingIsCutNotTruncated) {
  const auto words = levelCodedScript(190, 0.4, 0.63, 0.3);  // two minutes
  auto scripted = makeScriptedSenseVoice();
  SenseVoiceManager manager(scripted.models);
  testing::CategoryLog log("SenseVoiceManager");
  // 120 s is 2,000 frames, over the limit of 1,800, so one cut near the middle leaves two pieces
  // that fit.
  auto result = manager.transcribeDetailed(levelCodedAudio(words, 120.0));
  EXPECT_EQ(result.text, levelCodedText(words));
  EXPECT_FALSE(result.truncated);
  EXPECT_EQ(result.language, "zh");
  EXPECT_EQ(result.tags.size(), 8u);  // each piece says its own tags
  // One encoder run for each piece; the uncut first attempt stops after the preprocessor.
  EXPECT_EQ(scripted.calls->buckets.size(), 2u);
  EXPECT_FALSE(log.contains("truncating"));
}

TEST(SenseVoiceManagerTest, MissingOutputs) {
  // Runs without error but returns no outputs, so the manager's own checks have to catch it.
  auto silent = testing::scriptedModel(
      [](const ml::MLFeatureProvider&, ml::MLState*) { return std::map<std::string, ml::MLFeatureValue>{}; });
  // Each round silences one model of a fresh set; the encoder round relies on the scripted
  // preprocessor still giving valid features.
  for (bool preprocessor : {true, false}) {
    auto models = makeScriptedSenseVoice().models;
    (preprocessor ? models.preprocessor : models.encoder) = silent;
    SenseVoiceManager manager(models);
    try {
      manager.transcribe(std::vector<float>(16000, 0.1f));
      ADD_FAILURE();
    } catch (const ASRError& e) {
      EXPECT_EQ(e.payload(), preprocessor ? "SenseVoice preprocessor produced no `features`"
                                          : "SenseVoice encoder produced no `ctc_logits`");
    }
  }
}

// No fp32 encoder is written, so a test can check for its absence and add it later.
void writeBundle(const fs::path& folder) {
  testing::writeSilentModel(folder, "SenseVoicePreprocessor");
  for (const char* name : {"SenseVoiceSmall", "SenseVoiceSmall_int8"}) testing::writeSilentModel(folder, name);
  // The key x is not a number, so loading keeps two of these three entries.
  std::ofstream(folder / "vocab.json") << R"({"0": "<blank>", "1": "<unk>", "x": "skipped"})";
}

TEST(SenseVoiceModelsTest, LoadsFromAFolder) {
  testing::TempFolder dir;
  writeBundle(dir.path());
  EXPECT_TRUE(SenseVoiceModels::modelsExist(dir.path(), SenseVoiceEncoderPrecision::int8));
  EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), SenseVoiceEncoderPrecision::fp32));
  auto models = SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::int8);
  EXPECT_EQ(models.vocabulary.size(), 2u);
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.encoder->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);

  testing::writeSilentModel(dir.path(), "SenseVoiceSmall_fp32");
  EXPECT_EQ(SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::fp32).encoder->configuration().computeUnits,
            ml::MLComputeUnits::all);

  // With the .mlmodelc gone, the .mlpackage of the same name must load; once that goes too, the
  // error names the encoder.
  fs::remove_all(dir / "SenseVoiceSmall_int8.mlmodelc");
  testing::writeSilentModel(dir.path(), "SenseVoiceSmall_int8", ".mlpackage");
  EXPECT_NO_THROW(SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::int8));
  fs::remove_all(dir / "SenseVoiceSmall_int8.mlpackage");
  try {
    SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::int8);
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "SenseVoice model not found: SenseVoiceSmall_int8");
  }

  // In the array form the position is the id. fp16 is loaded from here on because the int8 encoder
  // was deleted above.
  std::ofstream(dir / "vocab.json") << R"(["a", "b", "c"])";
  EXPECT_EQ(SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::fp16).vocabulary,
            (Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
  // Opening the stream truncates the file, and the temporary closes at the end of the statement,
  // so load sees only this text.
  std::ofstream(dir / "vocab.json") << "not json";
  EXPECT_THROW(SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::fp16), ASRError);
}

class SenseVoiceDownloadTest : public testing::EngineHubTest {
 protected:
  void SetUp() override {
    EngineHubTest::SetUp();
    writeBundle(source.path());
    testing::publishFolder(hub, "Voxworks/sensevoice-small-coreml", source.path());
  }
  testing::TempFolder source;
};

TEST_F(SenseVoiceDownloadTest, DownloadsWhatLoads) {
  EXPECT_EQ(SenseVoiceModels::modelFolder(), modelsRoot() / Repo(Repo::senseVoiceSmall).folderName());
  const fs::path folder = SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8);
  EXPECT_TRUE(fs::exists(folder / "vocab.json"));
  // The hub offers this encoder too, but an int8 download must fetch only its own.
  EXPECT_FALSE(fs::exists(folder / "SenseVoiceSmall.mlmodelc"));
  EXPECT_NO_THROW(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8));

  // Forgets the first download's requests, so the empty list below speaks for the second call
  // alone.
  hub.server().clearRequests();
  testing::CategoryLog log("SenseVoiceModels");
  EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8), folder);
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_TRUE(log.contains("SenseVoice models already present at: " + folder.string()));
  // The force flag fetches again although the files are present.
  SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, true);
  EXPECT_FALSE(hub.requestsTo("SenseVoicePreprocessor.mlmodelc").empty());

  // The folder holds only the int8 encoder at this point, so load has to fetch the fp16 one into
  // it.
  auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16);
  EXPECT_TRUE(fs::exists(folder / "SenseVoiceSmall.mlmodelc"));
}

}  // namespace sense_voice_manager_test
}  // namespace voxlet
