/*
 * Checks the names and compute units tied to each precision, then loading from a local folder,
 * then downloading from a test hub. writeBundle supplies the files for the last two: silent models
 * for every precision plus a tiny vocabulary. Since one folder holds all precisions side by side,
 * a wrong choice of encoder or decoder shows up in the compute units or in the files fetched. The
 * download test is one sequence of steps, each relying on the bundle folder the step before it
 * left behind.
 */
#include "voxlet/asr/canary/canary_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/model_names.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace canary_models_test {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using ml::MLComputeUnits;

TEST(CanaryPrecisionTest, NamesFilesAndComputeUnits) {
  struct Case {
    CanaryPrecision precision;
    std::string raw, encoder, decoder;
    MLComputeUnits units;
  };
  // The rows stand in the order of allCanaryPrecisions(), because the loop compares the two by
  // index.
  const std::vector<Case> cases = {
      {CanaryPrecision::int4, "int4", "EncoderInt4", "DecoderInt4", MLComputeUnits::cpuAndNeuralEngine},
      {CanaryPrecision::fp16, "fp16", "Encoder", "Decoder", MLComputeUnits::cpuAndNeuralEngine},
      {CanaryPrecision::int8, "int8", "EncoderInt8", "DecoderInt8", MLComputeUnits::cpuOnly},
  };
  // ASSERT rather than EXPECT: with a shorter list the indexing below would run past its end.
  ASSERT_EQ(allCanaryPrecisions().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(allCanaryPrecisions()[i], c.precision);
    EXPECT_EQ(rawValue(c.precision), c.raw);
    EXPECT_EQ(canaryPrecisionFromRawValue(c.raw), c.precision);
    EXPECT_EQ(canaryEncoderName(c.precision), c.encoder);
    EXPECT_EQ(canaryDecoderName(c.precision), c.decoder);
    EXPECT_EQ(canaryEncoderDecoderComputeUnits(c.precision), c.units);
    EXPECT_THAT(ModelNames::Canary::requiredModels(c.precision),
                UnorderedElementsAre("Preprocessor.mlmodelc", "Projection.mlmodelc", c.encoder + ".mlmodelc",
                                     c.decoder + ".mlmodelc", "vocab.json"));
  }
  // Parsing is exact, so a different case, an unknown width and an empty string each give nullopt.
  for (const char* other : {"INT4", "int16", "", "fp32"}) EXPECT_EQ(canaryPrecisionFromRawValue(other), std::nullopt);
  EXPECT_EQ(CanaryConfig::promptEnTranscribePnc[2], CanaryConfig::bosId);
}

// Writes the compiled models for all three precisions into one folder. Without the vocabulary the
// folder is incomplete for every precision, although each model is there.
void writeBundle(const fs::path& folder, bool withVocabulary = true) {
  for (const char* name : {"Preprocessor", "Projection", "Encoder", "Decoder", "EncoderInt4", "DecoderInt4",
                           "EncoderInt8", "DecoderInt8"})
    testing::writeSilentModel(folder, name);
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before anyone reads it. Token 7 decodes to "hi", which the tests use as proof that
  // this vocabulary was loaded.
  if (withVocabulary) std::ofstream(folder / "vocab.json") << R"({"3": "<|endoftext|>", "7": "\u2581hi"})";
}

TEST(CanaryModelsTest, LoadsEachPrecisionWithItsComputeUnits) {
  testing::TempFolder dir;
  writeBundle(dir.path());
  for (CanaryPrecision precision : allCanaryPrecisions()) {
    auto models = CanaryModels::load(dir.path(), precision);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // For int8 this is CPU only, and for the other two CPU and Neural Engine, so the loop would
    // notice a configuration fixed for all precisions.
    EXPECT_EQ(models.encoder->configuration().computeUnits, canaryEncoderDecoderComputeUnits(precision));
    EXPECT_EQ(models.decoder->configuration().computeUnits, canaryEncoderDecoderComputeUnits(precision));
    EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.tokenizer->decode(std::vector<int64_t>{7}), "hi");
    EXPECT_TRUE(CanaryModels::modelsExist(dir.path(), precision));
  }
}

TEST(CanaryModelsTest, PackageOnlyEncoderIsCompiledAtLoad) {
  testing::TempFolder dir;
  writeBundle(dir.path());
  // With the compiled form gone, load can only use the package written next. The test loads fp16
  // because that is the precision whose encoder is named plain "Encoder".
  fs::remove_all(dir / "Encoder.mlmodelc");
  testing::writeSilentModel(dir.path(), "Encoder", ".mlpackage");
  EXPECT_NO_THROW(CanaryModels::load(dir.path(), CanaryPrecision::fp16));
  EXPECT_FALSE(fs::exists(dir / "Encoder.mlmodelc"));  // the compiled copy is not kept
}

TEST(CanaryModelsTest, MissingPiecesFailTheLoad) {
  testing::TempFolder dir;
  writeBundle(dir.path(), false);
  EXPECT_FALSE(CanaryModels::modelsExist(dir.path(), CanaryPrecision::int4));
  // The four models load and the vocabulary file then fails to open, which gives a system_error
  // and not an ASRError.
  EXPECT_THROW(CanaryModels::load(dir.path(), CanaryPrecision::int4), std::system_error);

  // The vocabulary is still missing here. Getting the error about Projection therefore also shows
  // that models are loaded before the vocabulary.
  fs::remove_all(dir / "Projection.mlmodelc");
  try {
    CanaryModels::load(dir.path(), CanaryPrecision::int4);
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "Canary model not found: Projection");
  }
}

// Publishes a bundle with all three precisions on the test hub, so a test can tell which of them a
// download picked.
class CanaryDownloadTest : public testing::EngineHubTest {
 protected:
  void SetUp() override {
    // The base class goes first, because publishFolder below needs its hub.
    EngineHubTest::SetUp();
    writeBundle(source.path());
    testing::publishFolder(hub, "Voxworks/canary-1b-v2-coreml", source.path());
  }
  testing::TempFolder source;
};

TEST_F(CanaryDownloadTest, DownloadsOnceAndLoadsFromTheHubsFolder) {
  EXPECT_EQ(CanaryModels::bundleDirectory(), modelsRoot() / Repo(Repo::canary1bV2).folderName());
  auto models = CanaryModels::downloadAndLoad(CanaryPrecision::int4);
  EXPECT_EQ(models.tokenizer->decode(std::vector<int64_t>{7}), "hi");
  EXPECT_TRUE(CanaryModels::modelsExist(CanaryModels::bundleDirectory(), CanaryPrecision::int4));
  // Only the precision's own encoder and decoder were fetched.
  EXPECT_FALSE(fs::exists(CanaryModels::bundleDirectory() / "EncoderInt8.mlmodelc"));

  // Forgets the first download's requests, so the empty list below speaks for the second call
  // alone.
  hub.server().clearRequests();
  testing::CategoryLog log("CanaryModels");
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4), CanaryModels::bundleDirectory());
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_TRUE(log.contains("Canary models already present at: " + CanaryModels::bundleDirectory().string()));

  // Without its vocabulary the bundle counts as absent and goes to the hub.
  fs::remove(CanaryModels::bundleDirectory() / "vocab.json");
  CanaryModels::download(CanaryPrecision::int4);
  // The call before this one sent no requests, so a request for the vocabulary can only come from
  // the download just made.
  EXPECT_FALSE(hub.requestsTo("vocab.json").empty());
  EXPECT_TRUE(fs::exists(CanaryModels::bundleDirectory() / "vocab.json"));

  // A forced download fetches even a complete bundle again.
  hub.server().clearRequests();
  // The bundle is complete again at this point, and without `force` this call would return with no
  // request. One for the preprocessor, which was there all along, shows that the presence check
  // was bypassed.
  CanaryModels::download(CanaryPrecision::int4, true);
  EXPECT_FALSE(hub.requestsTo("Preprocessor.mlmodelc").empty());
  EXPECT_TRUE(log.contains("Downloading Canary models (int4) from HuggingFace..."));
  EXPECT_TRUE(log.contains("Successfully downloaded Canary models"));
}

}  // namespace canary_models_test
}  // namespace voxlet
