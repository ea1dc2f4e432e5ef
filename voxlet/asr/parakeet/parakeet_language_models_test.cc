/*
 * Runs the language loader against a scripted hub that publishes a small model set. The fixture
 * prepares the repository and the target folder, one test follows a download and load through to a
 * repeated call, and the other feeds bad vocabulary files straight to the parser.
 */
#include "voxlet/asr/parakeet/parakeet_language_models.h"

#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;
using download::testing::writeFile;

// A language set published like the Japanese repository, with a choice of
// encoder and no joint network.
struct TestLanguageConfig {
  static constexpr int64_t blankId = 1024;
  static constexpr Repo::Value repo = Repo::parakeetJa;
  static constexpr const char* modelDisplayName = "Test language";
  static constexpr const char* loggerCategory = "TestLanguageModels";
  static constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
  static constexpr const char* encoderFile = "Encoder.mlmodelc";
  static constexpr const char* decoderFile = "Decoderv2.mlmodelc";
  static constexpr const char* vocabularyFile = "vocab.json";
  // With no joint named, load() neither requests nor demands one, even though the repository
  // offers it.
  static inline const std::optional<std::string> jointFile = std::nullopt;
  static constexpr bool hasInt8Encoder = true;
  // Together with hasInt8Encoder set to true, this drives the fallback in chosenEncoder(): a
  // request for full precision ends at encoderFile.
  static inline const std::optional<std::string> fp32EncoderFile = std::nullopt;
};
using TestModels = ParakeetLanguageModels<TestLanguageConfig>;

// Builds a fresh repository under the test's root for each test. The target carries the
// repository's folder name, because the loader hands the hub only the parent path.
class ParakeetLanguageModelsTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    testing::registerAudioCodedKernels();
    const fs::path dir = root / "publish";
    // The repository holds a joint too; this configuration does not use it.
    const std::string repoPath = Repo(Repo::parakeetJa).remotePath();
    for (const auto& f : testing::writeAudioCodedModelSet(dir, "tdtJa"))
      if (f != "vocab.json") hub.addFile(repoPath, "main", f, readFile(dir / f));
    // Replaces the generated vocabulary. The key "x" is not a decimal id, so of the three entries
    // only 0 and 1 should survive loading.
    hub.addFile(repoPath, "main", "vocab.json", R"({"0": "a", "1": "b", "x": "c"})");
    target = root / Repo(Repo::parakeetJa).folderName();
  }
  fs::path target;
};

TEST_F(ParakeetLanguageModelsTest, DownloadsAndLoadsASetWithoutJoint) {
  // No fp32 file: the full-precision request still loads the one encoder.
  auto set = TestModels::downloadAndLoad(target, false);
  EXPECT_EQ(set.joint, nullptr);
  EXPECT_NE(set.encoder, nullptr);
  EXPECT_EQ(set.vocabulary, (Vocabulary{{0, "a"}, {1, "b"}}));
  EXPECT_EQ(set.blankId, 1024);
  EXPECT_TRUE(TestModels::modelsExist(target));

  // Clearing the log first means that any request seen afterwards must come from the second
  // download, which should return early on finding the set complete.
  hub.server().clearRequests();
  TestModels::download(target);
  EXPECT_TRUE(hub.server().requests().empty());
  // One missing file is enough to make the set incomplete, even with all the models still there.
  fs::remove(target / "vocab.json");
  EXPECT_FALSE(TestModels::modelsExist(target));
}

TEST_F(ParakeetLanguageModelsTest, VocabularyErrors) {
  // Valid JSON and an array, but its elements are numbers, so it fails on the element check and
  // not on parsing.
  writeFile(root / "bad.json", R"([1, 2])");
  AppLogger log("Test");
  try {
    loadLanguageVocabulary(root / "bad.json", "X", log);
    ADD_FAILURE();
  } catch (const AsrModelsError& e) {
    EXPECT_STREQ(e.what(), "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
  }
  try {
    loadLanguageVocabulary(root / "none.json", "X", log);
    ADD_FAILURE();
  } catch (const AsrModelsError& e) {
    EXPECT_EQ(e.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(e.message(), "vocab.json");
  }
}

}  // namespace
}  // namespace voxlet
