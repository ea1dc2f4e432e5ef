/*
 * Exercises loading a model set, both through a test hub and straight from a folder, together with
 * vocabulary parsing, configurations and version constants. publish() writes a generated set to a
 * scratch folder and registers its files with the hub; load() then has to fetch them, and the
 * tests look at the returned set, the hub's request log and the files left on disk. Error cases go
 * through failure() and compare the whole message, so rewording AsrModelsError breaks them.
 */
#include "voxlet/asr/parakeet/tdt/asr_models.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;
using download::testing::writeFile;

// Catches AsrModelsError alone: another exception type escapes and fails the test. When nothing is
// thrown it returns a text that equals none of the expected messages, so a missing error fails the
// comparison too.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const AsrModelsError& e) {
    return e.what();
  }
  return "no failure";
}

class AsrModelsTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    testing::registerAudioCodedKernels();
  }
  // Publishes an audio-coded set under the version's repository; v3 sets
  // also get an int4 encoder.
  void publish(AsrModelVersion v, const std::string& name) {
    // One folder per name keeps two sets published in the same test from mixing, as v3 and v2 are
    // below.
    const fs::path dir = root / ("publish-" + name);
    auto files = testing::writeAudioCodedModelSet(dir, name);
    const std::string repoPath = repo(v).remotePath();
    for (const auto& f : files) {
      hub.addFile(repoPath, "main", f, readFile(dir / f));
      // The prefix with its slash is 17 characters long, so substr(17) leaves the path inside the
      // model folder: "Encoder.mlmodelc/x" becomes "EncoderInt4.mlmodelc/x".
      if (v == AsrModelVersion::v3 && f.starts_with("Encoder.mlmodelc/"))
        hub.addFile(repoPath, "main", "EncoderInt4.mlmodelc/" + f.substr(17), readFile(dir / f));
    }
  }
  fs::path folderOf(AsrModelVersion v) { return root / repo(v).folderName(); }
};

TEST_F(AsrModelsTest, VocabularyShapes) {
  struct Case {
    const char* json;
    std::optional<Vocabulary> expected;
    const char* error;
  };
  // In the object form a key that isn't a number, such as "x", is skipped, while "+2" counts as 2.
  // The two messages differ by cause: a piece that isn't a string is an unexpected format, whereas
  // broken JSON or a bare number is a parsing failure.
  const Case cases[] = {
      {R"(["a", "\u2581b"])", Vocabulary{{0, "a"}, {1, "\u2581b"}}, nullptr},
      {R"({"0": "a", "1": "b", "x": "c", "+2": "d"})", Vocabulary{{0, "a"}, {1, "b"}, {2, "d"}}, nullptr},
      {R"(["a", 5])", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
      {R"(5)", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
      {R"({"0": 1})", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
      {R"({"0": )", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
  };
  for (const auto& c : cases) {
    writeFile(root / "v.json", c.json);
    if (c.expected)
      EXPECT_EQ(AsrModels::parseVocabulary(root / "v.json"), *c.expected) << c.json;
    else
      EXPECT_EQ(failure([&] { AsrModels::parseVocabulary(root / "v.json"); }), c.error) << c.json;
  }
  // A missing file is reported as modelNotFound with its path, not as a parsing failure.
  EXPECT_EQ(failure([&] { AsrModels::parseVocabulary(root / "missing.json"); }),
            "ASR model 'missing.json' not found at: " + (root / "missing.json").string());
}

TEST_F(AsrModelsTest, LoadThroughTheHubPicksEncoderAndVariantByVersion) {
  publish(AsrModelVersion::v3, "v3");
  auto set = AsrModels::load(folderOf(AsrModelVersion::v3), std::nullopt, AsrModelVersion::v3,
                             ParakeetEncoderPrecision::int4);
  EXPECT_NE(set.encoder, nullptr);
  EXPECT_EQ(set.vocabulary.size(), 8192u);
  // Both encoders were published with the same bytes, so the loaded set can't show which one was
  // used; the request log can.
  EXPECT_FALSE(hub.requestsTo("EncoderInt4.mlmodelc").empty());
  EXPECT_TRUE(hub.requestsTo("Encoder.mlmodelc/").empty());

  // This repository gets no int4 encoder, yet int4 is requested below, so the load succeeds only
  // by using the plain encoder.
  publish(AsrModelVersion::v2, "v2");
  // A directory named anything reads from the version folder beside it.
  auto v2 = AsrModels::load(root / "elsewhere", std::nullopt, AsrModelVersion::v2, ParakeetEncoderPrecision::int4);
  EXPECT_EQ(v2.vocabulary.size(), 1024u);
  // Shows that the files went into the version folder and not into "elsewhere".
  EXPECT_TRUE(fs::exists(folderOf(AsrModelVersion::v2) / "Encoder.mlmodelc"));
}

TEST_F(AsrModelsTest, FusedSetLoadsWithoutEncoderOrCtcHead) {
  publish(AsrModelVersion::tdtCtc110m, "tdtCtc110m");
  auto set = AsrModels::load(folderOf(AsrModelVersion::tdtCtc110m), std::nullopt, AsrModelVersion::tdtCtc110m,
                             ParakeetEncoderPrecision::int8, ml::MLComputeUnits::all);
  EXPECT_EQ(set.encoder, nullptr);
  EXPECT_EQ(set.ctcHead, nullptr);
  EXPECT_FALSE(set.usesSplitFrontend());
  // The `all` passed in doesn't reach the preprocessor of a fused set.
  EXPECT_EQ(set.preprocessor->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(AsrModelsTest, LocalLoadNeedsEveryTokenBeforeTheBlank) {
  const fs::path dir = root / "local";
  testing::writeAudioCodedModelSet(dir, "v2");
  EXPECT_EQ(AsrModels::loadLocal(dir, AsrModelVersion::v2).vocabulary.size(), 1024u);
  // Two pieces parse without trouble, so the failure has to come from the coverage check, which
  // needs 1024 pieces for v2.
  writeFile(dir / "parakeet_vocab.json", R"(["a", "b"])");
  EXPECT_EQ(failure([&] { AsrModels::loadLocal(dir, AsrModelVersion::v2); }),
            "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
  // Writing the set again restores the full vocabulary, leaving the removed decoder as the one
  // cause of the next failure.
  testing::writeAudioCodedModelSet(dir, "v2");
  fs::remove_all(dir / "Decoder.mlmodelc");
  EXPECT_EQ(failure([&] { AsrModels::loadLocal(dir, AsrModelVersion::v2); }),
            "ASR model 'Decoder.mlmodelc' not found at: " + (dir / "Decoder.mlmodelc").string());
}

TEST_F(AsrModelsTest, ConfigurationsAndVersionConstants) {
  ::unsetenv("CI");
  EXPECT_EQ(AsrModels::optimizedConfiguration(false),
            (ml::MLModelConfiguration{ml::MLComputeUnits::cpuAndNeuralEngine, false}));
  ::setenv("CI", "", 1);
  // CI in the environment decides the compute units here, even with FP16 enabled.
  EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, ml::MLComputeUnits::cpuOnly);
  ::unsetenv("CI");
  EXPECT_EQ(blankId(AsrModelVersion::tdtJa), 3072);
  EXPECT_EQ(decoderLayers(AsrModelVersion::tdtCtc110m), 1);
  EXPECT_EQ(encoderHiddenSize(AsrModelVersion::tdtCtc110m), 512);
  EXPECT_EQ(AsrModels::jointFileName(AsrModelVersion::tdtJa), "Jointerv2.mlmodelc");
}

}  // namespace
}  // namespace voxlet
