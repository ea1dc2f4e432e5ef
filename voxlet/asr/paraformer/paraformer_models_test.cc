/*
 * Checks the file lists, loading and downloading of the Paraformer bundles with small silent
 * models in temporary folders. `writeBundle` lays out a folder that the loading tests then alter,
 * by removing a file or rewriting the vocabulary, to reach one failure at a time. The download
 * tests publish the same layout on a test hub and use its request log to tell a cached answer from
 * a fetch.
 */
#include "voxlet/asr/paraformer/paraformer_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace paraformer_models_test {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

// Always writes the fp16 set; `int8` adds the other encoder and decoder beside it. With false, the
// folder is complete for fp16 only.
void writeBundle(const fs::path& folder, bool int8 = true) {
  for (const char* name : {"ParaformerPreprocessor", "ParaformerEncoder", "ParaformerCifAlphas", "ParaformerDecoder"})
    testing::writeSilentModel(folder, name);
  if (int8)
    for (const char* name : {"ParaformerEncoder_int8", "ParaformerDecoder_int8"}) testing::writeSilentModel(folder, name);
  // In the array form the position is the id, so the last piece gets id 4.
  std::ofstream(folder / "vocab.json") << R"(["<blank>", "<s>", "</s>", "你", "好"])";
}

TEST(ParaformerModelsTest, RequiredFilesPerPrecision) {
  EXPECT_THAT(ParaformerModels::requiredFiles(ParaformerPrecision::fp16),
              UnorderedElementsAre("ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                                   "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "vocab.json"));
  EXPECT_THAT(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              UnorderedElementsAre("ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                   "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"));
  testing::TempFolder dir;
  writeBundle(dir.path(), false);
  EXPECT_TRUE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::fp16));
  // The fp16 encoder and decoder do not stand in for the missing int8 ones.
  EXPECT_FALSE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::int8));
  // A compiled folder without its marker is incomplete.
  fs::remove(dir / "ParaformerDecoder.mlmodelc" / "coremldata.bin");
  EXPECT_FALSE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::fp16));
}

TEST(ParaformerModelsTest, LoadsFromAFolder) {
  testing::TempFolder dir;
  writeBundle(dir.path());
  testing::CategoryLog log("ParaformerModels");
  auto models = ParaformerModels::load(dir.path(), ParaformerPrecision::int8);
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.encoder->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(models.decoder->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(models.vocabulary.at(4), "好");
  // The count is that of the five pieces in the array `writeBundle` wrote.
  EXPECT_TRUE(log.contains("Loaded Paraformer (encoder/decoder: int8, vocab: 5)"));

  // A package-only bundle is compiled.
  fs::remove_all(dir / "ParaformerCifAlphas.mlmodelc");
  // Only the package form of this model is left, so the load succeeds only if it falls back to it.
  testing::writeSilentModel(dir.path(), "ParaformerCifAlphas", ".mlpackage");
  EXPECT_NO_THROW(ParaformerModels::load(dir.path(), ParaformerPrecision::fp16));
  // Now neither form exists, and the error names the model without an extension.
  fs::remove_all(dir / "ParaformerCifAlphas.mlpackage");
  try {
    ParaformerModels::load(dir.path(), ParaformerPrecision::fp16);
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "Paraformer model not found: ParaformerCifAlphas");
  }
}

TEST(ParaformerModelsTest, VocabularyForms) {
  testing::TempFolder dir;
  writeBundle(dir.path());
  // Keys are read as signed decimal ids: "+7" becomes 7 and "-1" stays negative. The key "x" is
  // not a number, and its entry is left out without failing the load.
  std::ofstream(dir / "vocab.json") << R"({"0": "a", "+7": "b", "-1": "c", "x": "d"})";
  EXPECT_EQ(ParaformerModels::load(dir.path(), ParaformerPrecision::fp16).vocabulary,
            (Vocabulary{{0, "a"}, {7, "b"}, {-1, "c"}}));
  // Broken JSON, a bare number, a non-string in an array and an object as a piece all give the
  // same message.
  for (const char* bad : {"{", "3", R"(["a", 1])", R"({"0": {"a": 1}})"}) {
    std::ofstream(dir / "vocab.json") << bad;
    try {
      ParaformerModels::load(dir.path(), ParaformerPrecision::fp16);
      ADD_FAILURE() << bad;
    } catch (const ASRError& e) {
      EXPECT_EQ(e.payload(), "Failed to parse vocab.json (expected array or dict)");
    }
  }
  fs::remove(dir / "vocab.json");
  // A missing file is a different error from an unreadable one: `std::system_error` instead of
  // `ASRError`.
  EXPECT_THROW(ParaformerModels::load(dir.path(), ParaformerPrecision::fp16), std::system_error);
}

class ParaformerDownloadTest : public testing::EngineHubTest {
 protected:
  void SetUp() override {
    // The base is set up first, because publishing below uses its hub. The source folder is filled
    // before it is published and holds both precisions.
    EngineHubTest::SetUp();
    writeBundle(source.path());
    testing::publishFolder(hub, "Voxworks/paraformer-large-zh-coreml", source.path());
  }
  testing::TempFolder source;
};

TEST_F(ParaformerDownloadTest, FetchesWhatThePrecisionNeeds) {
  EXPECT_EQ(ParaformerModels::modelFolder(), modelsRoot() / Repo(Repo::paraformerLargeZh).folderName());
  // A cache with the fp16 bundles only is complete for fp16 and not for int8.
  writeBundle(ParaformerModels::modelFolder(), false);
  auto fp16 = ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16);
  // Everything fp16 needs is already in the cache, so no model file is requested.
  EXPECT_TRUE(hub.requestsTo("model").empty());
  // The same folder lacks the int8 encoder and decoder, so this call has to fetch them.
  auto int8 = ParaformerModels::downloadAndLoad(ParaformerPrecision::int8);
  EXPECT_FALSE(hub.requestsTo("ParaformerEncoder_int8.mlmodelc").empty());
  EXPECT_EQ(int8.vocabulary.size(), 5u);
}

// The repository's own list leaves out the vocabulary; a plain download must
// still bring it, or the bundle could never load.
TEST_F(ParaformerDownloadTest, PlainDownloadBringsTheVocabulary) {
  const fs::path folder = ParaformerModels::download(ParaformerPrecision::fp16);
  EXPECT_TRUE(fs::exists(folder / "vocab.json"));
  EXPECT_NO_THROW(ParaformerModels::load(folder, ParaformerPrecision::fp16));

  // Clears the log so that the check below sees only the requests of the second download.
  hub.server().clearRequests();
  EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16), folder);
  // A complete cache is answered without contacting the hub at all.
  EXPECT_TRUE(hub.server().requests().empty());
  // Forcing removes the complete folder, so even the vocabulary is requested again.
  ParaformerModels::download(ParaformerPrecision::fp16, true);
  EXPECT_FALSE(hub.requestsTo("vocab.json").empty());

  // Forced, a folder that does not exist is fetched all the same.
  fs::remove_all(folder);
  ParaformerModels::download(ParaformerPrecision::fp16, true);
  EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
}

}  // namespace paraformer_models_test
}  // namespace voxlet
