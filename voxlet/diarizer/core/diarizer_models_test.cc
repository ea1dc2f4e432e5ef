// The segment diarizer's model set: fetched from a loopback model hub into a
// private cache, found there the next time, loaded with the right compute
// units, or loaded from two local folders.
#include "voxlet/diarizer/core/diarizer_models.h"

#include <gtest/gtest.h>

#include "voxlet/diarizer/core/testing/segment_diarizer_test_support.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/repo.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/scoped_environment.h"

namespace voxlet {
namespace diarizer_models_test {

namespace fs = std::filesystem;
using namespace voxlet::testing;

const std::string kRepo = "Voxworks/speaker-diarization-coreml";

// Publishes both tone-kernel models on the test hub at the pinned revision, two files per model
// folder. The tests then run the real download path against that hub, with `root` as the parent of
// the cache.
class DiarizerModelsTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    // The base setup runs first because the loop below adds files to the hub that the base fixture
    // provides.
    HubTest::SetUp();
    for (const auto& [name, document] : segmentDiarizerDocuments()) {
      hub.addFile(kRepo, std::string(kDiarizerPinnedRevision), name + "/metadata.json", document.dump(2));
      // This second file keeps the model folder present on the hub when a test removes only
      // metadata.json.
      hub.addFile(kRepo, std::string(kDiarizerPinnedRevision), name + "/coremldata.bin", "");
    }
  }
  // Where downloads land when the caller passes any direct child of `root`: the last part comes
  // from the repository, not from the caller.
  fs::path cacheFolder() const { return root / Repo(Repo::diarizer).folderName(); }
};

TEST_F(DiarizerModelsTest, DownloadsBesideTheGivenFolderThenFindsItCached) {
  std::vector<download::DownloadProgress> progress;
  // cpuOnly is a value `defaultConfiguration` never picks, so finding it on the loaded models
  // shows that the caller's choice got through.
  auto models = DiarizerModels::download(root / "custom", ml::MLModelConfiguration{ml::MLComputeUnits::cpuOnly, false},
                                         [&](const download::DownloadProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(models.segmentationModel && models.embeddingModel);
  EXPECT_TRUE(fs::exists(cacheFolder() / ModelNames::Diarizer::segmentationFile / "metadata.json"));
  // Only the parent of the given path is used, so the named folder itself is never created.
  EXPECT_FALSE(fs::exists(root / "custom"));
  EXPECT_FALSE(progress.empty());
  EXPECT_GT(models.compilationDuration, 0);
  // Only the compute units reach the loader.
  EXPECT_EQ(models.segmentationModel->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.embeddingModel->configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(models.segmentationModel->modelDescription().outputDescriptionsByName.count("segments"));

  // Clearing the request log first makes the check below cover the second call alone.
  hub.server().clearRequests();
  // Passing the cache folder gives the same parent, `root`, as root/custom did, so this call finds
  // the files fetched above.
  auto again = DiarizerModels::downloadIfNeeded(cacheFolder());
  EXPECT_TRUE(again.embeddingModel);
  EXPECT_TRUE(hub.requestsTo("metadata.json").empty());
}

TEST_F(DiarizerModelsTest, DefaultFolderAndComputeUnitsFollowTheEnvironment) {
  // Moves the default models folder under `root`, so the calls without a directory stay inside the
  // test's own files.
  const ScopedEnvironment data("XDG_DATA_HOME", (root / "data").string());
  EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), root / "data" / "Voxlet" / "Models" / "speaker-diarization-coreml");
  {
    // The inner block ends this override before CI is removed below. Setting both states
    // explicitly keeps the result independent of the machine that runs the tests.
    const ScopedEnvironment ci("CI", std::string(""));
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
    auto models = DiarizerModels::download();
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
  }
  const ScopedEnvironment ci("CI", std::nullopt);
  const auto config = DiarizerModels::defaultConfiguration();
  EXPECT_EQ(config.computeUnits, ml::MLComputeUnits::all);
  EXPECT_TRUE(config.allowLowPrecisionAccumulationOnGPU);
  auto models = DiarizerModels::load();
  EXPECT_EQ(models.embeddingModel->configuration().computeUnits, ml::MLComputeUnits::all);
  EXPECT_TRUE(fs::exists(DiarizerModels::defaultModelsDirectory() / ModelNames::Diarizer::embeddingFile));
}

TEST_F(DiarizerModelsTest, HubAndRuntimeErrorsPassThrough) {
  // The removals build up: the first leaves coremldata.bin in the folder, the second leaves it
  // without files. The two expectations therefore depend on this order. Both errors come out of
  // the hub loader before `download` looks for its two models, so neither is a DiarizerError.
  const std::string pinned(kDiarizerPinnedRevision);
  const std::string embedding(ModelNames::Diarizer::embeddingFile);
  // A folder published without its model document downloads, fails to load
  // twice (once after a fresh download) and reports the runtime's error.
  hub.removeFile(kRepo, pinned, embedding + "/metadata.json");
  EXPECT_THROW(DiarizerModels::download(root / "x"), ml::MLModelError);
  // A model the hub does not have at all is the download's error.
  hub.removeFile(kRepo, pinned, embedding + "/coremldata.bin");
  EXPECT_THROW(DiarizerModels::download(root / "x"), download::DownloadError);
}

// Needs no hub fixture, since this overload of `load` reads only the two folders it is given.
TEST(DiarizerModelsLocal, LoadsTwoFoldersWithTheWholeConfiguration) {
  TempFolder dir;
  std::map<std::string, fs::path> folders;
  // Keyed by published name, so the lookups below find each folder whatever order the map holds
  // them in.
  for (const auto& [name, document] : segmentDiarizerDocuments()) folders[name] = writeModelFolder(dir / name, document);
  // cpuAndGPU also differs from both defaults. The whole configuration is compared here, unlike in
  // the hub test, because this overload passes it on unreduced.
  const ml::MLModelConfiguration config{ml::MLComputeUnits::cpuAndGPU, true};
  auto models = DiarizerModels::load(folders[std::string(ModelNames::Diarizer::segmentationFile)],
                                     folders[std::string(ModelNames::Diarizer::embeddingFile)], config);
  EXPECT_EQ(models.segmentationModel->configuration(), config);
  EXPECT_EQ(models.embeddingModel->configuration(), config);
  // Zero is accepted, as two small local loads may finish within one clock tick.
  EXPECT_GE(models.compilationDuration, 0);
  // The missing folder is given as the segmentation model, which loads first, so the valid second
  // path plays no part in the error.
  EXPECT_THROW(DiarizerModels::load(dir / "absent.mlmodelc", folders.begin()->second), ml::MLModelError);
}

}  // namespace diarizer_models_test
}  // namespace voxlet
