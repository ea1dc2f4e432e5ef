// The whole road of a speech model on this machine: published on a (loopback)
// model hub, downloaded into the cache, loaded from its folder, predicted with;
// and a damaged cached folder failing to load, purged and fetched again.
#include <gtest/gtest.h>

#include <fstream>

#include "voxlet/download/model_hub.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "build_paths.h"

namespace voxlet::ml {
namespace {

namespace fs = std::filesystem;
using download::ModelHub;
using download::testing::readFile;
using download::testing::writeFile;

const fs::path kFixtures = VOXLET_TORCH_FIXTURES;
const std::string kRepo = "Voxworks/diar-streaming-sortformer-coreml";
const std::string kBundle = "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc";

class HubModelLoadTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    registerTorchScriptBackend();
    const fs::path standIn = kFixtures / "standins/sortformer" / kBundle;
    for (const char* file : {"metadata.json", "coremldata.bin", "model.pt"})
      hub.addFile(kRepo, "main", kBundle + "/" + file, readFile(standIn / file));
  }

  fs::path cached() { return root / "sortformer" / kBundle; }

  MLModelPtr loadThroughHub() {
    return ModelHub::loadWithRecovery<MLModelPtr>(Repo::sortformer, root, {kBundle}, kBundle, {}, nullptr, [this] {
      ++loads;
      return MLModel::load(cached(), {MLComputeUnits::all, true});
    });
  }

  int loads = 0;
};

TEST_F(HubModelLoadTest, DownloadedStandInLoadsAndPredicts) {
  auto model = loadThroughHub();
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(model->modelDescription().metadata.creatorDefined.at("spkcache_len"), "188");
  std::map<std::string, MLFeatureValue> inputs;
  for (const auto& [name, d] : model->modelDescription().inputDescriptionsByName)
    inputs.emplace(name, MLFeatureValue::multiArray(
                             MLMultiArray::make(d.multiArrayConstraint->shape, d.multiArrayConstraint->dataType)));
  auto out = model->prediction(MLDictionaryFeatureProvider(inputs));
  EXPECT_EQ(out->featureValue("speaker_preds_out")->multiArrayValue()->shape(), (std::vector<int64_t>{1, 390, 4}));
}

TEST_F(HubModelLoadTest, DamagedCachedModelIsPurgedAndFetchedAgain) {
  loadThroughHub();
  // A module cut short on disk: the folder still looks complete to the cache check.
  fs::resize_file(cached() / "model.pt", 100);
  hub.server().clearRequests();
  loads = 0;
  auto model = loadThroughHub();
  EXPECT_EQ(loads, 2);
  EXPECT_GT(fs::file_size(cached() / "model.pt"), 100u);
  EXPECT_FALSE(hub.requestsTo("model.pt").empty());
  EXPECT_TRUE(model->modelDescription().outputDescriptionsByName.count("chunk_pre_encoder_embs_out"));
}

TEST_F(HubModelLoadTest, ModelThatCannotLoadEvenFreshIsTheRuntimesError) {
  hub.addFile(kRepo, "main", kBundle + "/model.pt", "not a module");
  try {
    loadThroughHub();
    ADD_FAILURE() << "loaded";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.kind(), MLModelError::Kind::io);
  }
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace voxlet::ml
