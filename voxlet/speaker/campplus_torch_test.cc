// The CAM++ embedder's whole road on libtorch: the stand-in graphs published
// on a loopback model hub, downloaded into a private cache, loaded (the
// preprocessor is the package's own filterbank) and run on speech.
#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/repo.h"
#include "voxlet/speaker/campplus_embedder.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/scoped_environment.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;

const fs::path kStandIns = fs::path(VOXLET_SPEAKER_MODELS) / "campplus";

class CampPlusTorchTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ml::registerTorchScriptBackend();
    // Publishes each file under its path relative to the models folder, so the hub serves the same
    // bundle layout that the loader expects. Directories are skipped, as they are implied by the
    // file paths.
    for (const auto& entry : fs::recursive_directory_iterator(kStandIns)) {
      if (!entry.is_regular_file()) continue;
      hub.addFile("Voxworks/campplus-coreml", "main", fs::relative(entry.path(), kStandIns).string(),
                  readFile(entry.path()));
    }
    // Moves the model cache under the test's own root, so the user's cache is neither read nor
    // changed. It must be set before anything asks for the models directory.
    data_.emplace("XDG_DATA_HOME", (root / "data").string());
  }
  void TearDown() override {
    // Undoes SetUp() in reverse: the environment is restored before the base fixture is torn down.
    data_.reset();
    HubTest::TearDown();
  }
  // Optional, so that the override begins in SetUp() and ends in TearDown() rather than with the
  // fixture object.
  std::optional<testing::ScopedEnvironment> data_;
};

TEST_F(CampPlusTorchTest, DownloadsLoadsAndEmbedsSpeech) {
  std::vector<download::DownloadProgress> progress;
  auto embedder = CampPlusEmbedder::load([&](const download::DownloadProgress& p) { progress.push_back(p); });
  EXPECT_FALSE(progress.empty());
  EXPECT_TRUE(CampPlusModels::modelsExist(CampPlusModels::modelsDirectory()));

  testing::TempFolder dir;
  ASSERT_TRUE(testing::run("espeak-ng -v en-us+f4 -w " + (dir / "a.wav").string() + " \"Thanks for having me on the show.\""));
  const auto a = embedder->embed(dir / "a.wav");
  ASSERT_EQ(a.size(), 192u);
  EXPECT_NEAR(CampPlusEmbedder::cosine(a, a), 1.0f, 1e-5);
  // Exact equality on purpose: embedding the same file again must not depend on anything kept from
  // the first run.
  EXPECT_EQ(embedder->embed(dir / "a.wav"), a);
  ASSERT_TRUE(testing::run("espeak-ng -v en-us+m2 -w " + (dir / "b.wav").string() + " \"Welcome back to the show.\""));
  // A loose bound that shows only that another voice and sentence change the direction, not that
  // speakers are told apart.
  EXPECT_LT(CampPlusEmbedder::cosine(a, embedder->embed(dir / "b.wav")), 0.9999f);
}

}  // namespace
}  // namespace voxlet
