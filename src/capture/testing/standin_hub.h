// Test support for the speech models of the recording road: the stand-in
// TorchScript models of tools/standin_models (written by the build) published
// on a loopback model hub, with the speech package's model cache in the
// test's own folder ($XDG_DATA_HOME) and the TorchScript backend installed.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/repo.h"
#include "voxlet/testing/scoped_environment.h"
#include "build_paths.h"

namespace corvel::capture::testing {

class StandInHubTest : public voxlet::download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    voxlet::ml::registerTorchScriptBackend();
    dataHome_.emplace("XDG_DATA_HOME", (root / "data").string());
  }
  void TearDown() override {
    dataHome_.reset();
    HubTest::TearDown();
  }

  static std::filesystem::path standIns() { return CORVEL_STANDIN_MODELS; }

  // Every file under the stand-in folder, at its path in the repository.
  void publish(voxlet::Repo::Value repo, const std::string& folder) {
    const voxlet::Repo r(repo);
    const auto base = standIns() / folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
      if (!entry.is_regular_file()) continue;
      hub.addFile(r.remotePath(), r.revision(), std::filesystem::relative(entry.path(), base).string(),
                  voxlet::download::testing::readFile(entry.path()));
    }
  }
  void publishSpeakerModel() { publish(voxlet::Repo::sortformer, "sortformer"); }
  void publishCleanupModels() { publish(voxlet::Repo::diarizer, "speaker-diarization"); }
  void publishParakeet() { publish(voxlet::Repo::parakeetV2, "parakeet-v2"); }

 private:
  std::optional<voxlet::testing::ScopedEnvironment> dataHome_;
};

}  // namespace corvel::capture::testing
