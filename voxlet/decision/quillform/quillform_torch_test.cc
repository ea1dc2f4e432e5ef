// The scorer on its stand-in model (byte overlap) on libtorch: fetched from a
// loopback model hub, or loaded from a compiled folder or a package on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/decision/quillform/quillform_manager.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/repo.h"
#include "voxlet/testing/audio_fixtures.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
const fs::path kModel = fs::path(VOXLET_DECISION_MODELS) / "quillform" / QuillformManager::modelFileName;

// Expects the option found whole in the context to win. The letters z and q do not occur there, so
// the other two options score 0; logits 0, 1, 0 give probabilities of about 0.212, 0.576 and
// 0.212.
void expectChoosesByOverlap(QuillformManager& manager) {
  const auto r = manager.score("the cat sat on the mat", {"zzzz", "the mat", "qqq"});
  EXPECT_EQ(r.selectedIndex, 1);
  EXPECT_EQ(r.selectedOption, "the mat");
  EXPECT_THAT(r.logits, ::testing::ElementsAre(0.0f, 1.0f, 0.0f));
  EXPECT_NEAR(r.probabilities[0] + r.probabilities[1] + r.probabilities[2], 1.0f, 1e-6);
  // The model's own probabilities have to agree with those computed from its logits.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(r.rawProbabilities[i], r.probabilities[i], 1e-6);
}

class QuillformHubTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    // Registered here and again in QuillformFiles, so that either test can run alone.
    ml::registerTorchScriptBackend();
  }
};

TEST_F(QuillformHubTest, FetchedFromTheHub) {
  // The three files are served under the model's folder name, and their bytes come from the copy
  // on disk, so both tests score with the same model.
  for (const char* file : {"metadata.json", "coremldata.bin", "model.pt"})
    hub.addFile("Voxworks/quillform-coreml", "main", std::string(QuillformManager::modelFileName) + "/" + file,
                download::testing::readFile(kModel / file));
  auto manager = QuillformManager::load(root, ml::MLComputeUnits::cpuOnly);
  expectChoosesByOverlap(*manager);
  EXPECT_TRUE(fs::exists(root / Repo(Repo::quillform).folderName() / QuillformManager::modelFileName));
}

TEST(QuillformFiles, CompiledFolderAndPackageWithLinks) {
  ml::registerTorchScriptBackend();
  expectChoosesByOverlap(*QuillformManager::loadFrom(kModel.string()));
  // The same folder given as a file URL has to load as well.
  expectChoosesByOverlap(*QuillformManager::loadFrom("file://" + kModel.string()));

  // A package whose weights are a link to a file elsewhere.
  testing::TempFolder dir;
  const fs::path package = dir / "Scorer.mlpackage";
  fs::create_directories(package);
  fs::copy_file(kModel / "metadata.json", package / "metadata.json");
  fs::copy_file(kModel / "coremldata.bin", package / "coremldata.bin");
  // The weights lie outside the package under another name, so model.pt can be read only through
  // the link.
  fs::copy_file(kModel / "model.pt", dir / "weights.pt");
  fs::create_symlink(dir / "weights.pt", package / "model.pt");
  // Made before the load, because the last check expects this folder to be empty afterwards.
  const testing::PrivateTemporaryFolder temporary;
  expectChoosesByOverlap(*QuillformManager::loadFrom(package.string(), ml::MLComputeUnits::cpuOnly));
  EXPECT_TRUE(fs::is_symlink(package / "model.pt"));  // the caller's package is left alone
  EXPECT_TRUE(fs::is_empty(temporary.path())) << "no compiled copy stays behind";
}

}  // namespace
}  // namespace voxlet
