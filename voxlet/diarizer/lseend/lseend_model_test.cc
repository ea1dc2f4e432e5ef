#include "voxlet/diarizer/lseend/lseend_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "voxlet/diarizer/lseend/lseend_error.h"
#include "voxlet/diarizer/testing/conversation_fixture.h"
#include "voxlet/diarizer/lseend/testing/lseend_test_support.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/model_names.h"
#include "voxlet/testing/ml_fixtures.h"

namespace voxlet {
namespace lseend_model_test {

using namespace voxlet::testing;
namespace fs = std::filesystem;

// The shapes come from `m` and the configuration text from `config`, so a test can make the two
// disagree or leave the configuration out.
ml::MLModelDescription descriptionOf(const LSEENDMetadata& m, const std::optional<std::string>& config) {
  return ml::MLModelDescription::fromJson(lseendModelDocument(m, config));
}

// A model whose probabilities are the value 10 × frame + slot + 0.5 (scaled
// into [0, 1)) and whose states are all set to `stamp`.
LSEENDModel fixedModel(const LSEENDMetadata& m, float stamp, std::atomic<int>* calls = nullptr, bool nan = false) {
  // The geometry is captured by value because the script outlives this call; `calls` is a bare
  // pointer, so the counter must outlive the model.
  auto script = [m, stamp, calls, nan](const ml::MLFeatureProvider& in, ml::MLState*) {
    if (calls) ++*calls;
    std::map<std::string, ml::MLFeatureValue> out;
    std::vector<float> probs(static_cast<size_t>(m.chunkSize * m.maxSpeakers));
    // Each value is its flat index / 100: with four speakers, frame 2 slot 0 holds 8 / 100 = 0.08.
    // The NaN, when asked for, goes to index 1, which is frame 0 slot 1.
    for (size_t i = 0; i < probs.size(); ++i) probs[i] = nan && i == 1 ? NAN : static_cast<float>(i) / 100.0f;
    out["probs"] = floatArray({1, m.chunkSize, m.maxSpeakers}, probs);
    for (const char* name : {"enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale"}) {
      // Each new state takes its shape from the input it replaces, as checkShapes demands of the
      // declared outputs.
      const auto& shape = in.featureValue(name)->multiArrayValue()->shape();
      auto a = ml::MLMultiArray::make(shape, ml::MLMultiArrayDataType::float32);
      for (int64_t i = 0; i < a->count(); ++i) a->setNumber(i, stamp);
      out[std::string(name) + "_new"] = ml::MLFeatureValue::multiArray(a);
    }
    return out;
  };
  // Returned directly as a temporary, since the mutex member makes LSEENDModel neither copyable
  // nor movable.
  return LSEENDModel(scriptedModel(script, descriptionOf(m, snakeCaseConfig(m))));
}

TEST(LSEENDModelTest, ConfigurationComesFromTheModelMetadata) {
  const LSEENDMetadata m = standInMetadata(3);
  EXPECT_EQ(fixedModel(m, 1).metadata(), m);
  // Construction reads the description and runs no step, so an empty result is enough.
  auto noop = [](const ml::MLFeatureProvider&, ml::MLState*) { return std::map<std::string, ml::MLFeatureValue>{}; };
  struct Case {
    const char* what;
    std::optional<std::string> config;
    std::string message;
  };
  // Parses without complaint but fails validation, which shows that validation runs before the
  // shapes are compared.
  LSEENDMetadata noHeads = m;
  noHeads.nHeads = 0;
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, "No `config` found in model metadata"},
      {"not JSON", std::string("chunk_size=3"), "not valid JSON"},
      {"missing key", std::string(R"({"chunk_size": 3})"), "missing key"},
      {"zero heads", noHeads.toJson().dump(), "nHeads must be positive"},
  };
  for (const auto& c : cases) {
    try {
      LSEENDModel model(scriptedModel(noop, descriptionOf(m, c.config)));
      ADD_FAILURE() << c.what;
    } catch (const LSEENDError& e) {
      EXPECT_EQ(e.kind(), LSEENDError::Kind::initializationFailed) << c.what;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(LSEENDModelTest, ShapesThatDisagreeWithTheConfigurationAreRefused) {
  const LSEENDMetadata m = standInMetadata(3);
  auto noop = [](const ml::MLFeatureProvider&, ml::MLState*) { return std::map<std::string, ml::MLFeatureValue>{}; };
  // Covers the first input, a state input, the probabilities and a state output, so both loops of
  // the shape check are reached.
  for (const char* name : {"features", "dec_kv", "probs", "cnn_window_new"}) {
    auto document = lseendModelDocument(m, snakeCaseConfig(m));
    // Axis 1 of the named entry grows by one while the configuration stays as it was. For probs
    // that turns 3 frames into 4.
    for (auto* list : {&document["inputs"], &document["outputs"]})
      for (auto& f : *list)
        if (f["name"] == name) f["shape"][1] = f["shape"][1].get<int64_t>() + 1;
    try {
      LSEENDModel model(scriptedModel(noop, ml::MLModelDescription::fromJson(document)));
      ADD_FAILURE() << name;
    } catch (const LSEENDError& e) {
      // The message must name the array at fault, not just report that something differs.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

// Runs several steps on one input with two models stamping 7 and 9, so the state shows which model
// ran last.
TEST(LSEENDModelTest, StepsReturnTheValidRowsAndUpdateTheStateInPlace) {
  const LSEENDMetadata m = standInMetadata(3);
  std::atomic<int> calls{0};
  LSEENDModel model = fixedModel(m, 7, &calls);
  LSEENDInput input(m);
  EXPECT_EQ(input.outputProbs()->strides()[1], 16);  // rows padded: the result still comes back packed
  // Kept to show that the step overwrites this array and does not swap in another.
  const ml::MLMultiArray* kv = input.state().encRetKv.get();

  input.setWarmupFrames(0);
  auto all = model.predict(input);
  // 3 frames × 4 speakers, without the row padding.
  ASSERT_EQ(all.size(), 12u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_FLOAT_EQ(all[i], static_cast<float>(i) / 100.0f);
  EXPECT_EQ(input.state().encRetKv.get(), kv);
  EXPECT_EQ(input.state().encRetKv->number(5), 7.0);

  input.setWarmupFrames(2);
  auto tail = model.predict(input);
  // Two warm-up frames of three leave the last row, values 8 to 11.
  EXPECT_EQ(tail, std::vector<float>(all.begin() + 8, all.end()));

  // Warm-up over the whole step: nothing comes back, yet the state moved on.
  LSEENDModel other = fixedModel(m, 9, &calls);
  input.setWarmupFrames(3);
  EXPECT_TRUE(other.predict(input).empty());
  EXPECT_EQ(input.state().decRetScale->number(0), 9.0);
  // A count beyond the chunk gives the same empty result, and the step still runs: the state now
  // holds this model's 7.
  input.setWarmupFrames(5);
  EXPECT_TRUE(model.predict(input).empty());
  // Both models share the counter: two steps with rows returned and two without.
  EXPECT_EQ(calls.load(), 4);
  // A negative count would read before the first row: refused before the step runs.
  input.setWarmupFrames(-1);
  try {
    model.predict(input);
    ADD_FAILURE();
  } catch (const LSEENDError& e) {
    EXPECT_EQ(e.kind(), LSEENDError::Kind::invalidInputSize);
  }
  // Unchanged, so the refusal came before the runtime was called.
  EXPECT_EQ(calls.load(), 4);

  // A new state receives the next step; the old arrays are left alone.
  LSEENDState old = input.state().copy();
  // Holding the pointer keeps the replaced array alive, so it can be inspected after the next
  // step.
  const ml::MLMultiArrayPtr oldKv = input.state().encRetKv;
  // The input must redirect the step's state outputs to the new arrays as well as its inputs;
  // otherwise the 9s would land in the old ones.
  input.setState(LSEENDState(m));
  input.setWarmupFrames(0);
  other.predict(input);
  EXPECT_EQ(input.state().encRetKv->number(0), 9.0);
  // Still the 7 from the last step before the state was replaced.
  EXPECT_EQ(oldKv->number(0), 7.0);
}

TEST(LSEENDModelTest, NonFiniteProbabilitiesAreAnError) {
  const LSEENDMetadata m = standInMetadata(2);
  // The NaN sits in frame 0, and predict examines just the rows it returns, so the error appears
  // only while frame 0 counts as valid.
  LSEENDModel model = fixedModel(m, 1, nullptr, true);
  LSEENDInput input(m);
  try {
    model.predict(input);
    ADD_FAILURE();
  } catch (const LSEENDError& e) {
    EXPECT_EQ(e.kind(), LSEENDError::Kind::inferenceFailed);
  }
}

TEST(LSEENDModelTest, LoadInputsChecksSizesAndCountsWarmUp) {
  const LSEENDMetadata m = standInMetadata(5);
  LSEENDInput input(m);
  // The features, the six state arrays and the valid mask. Probabilities are an output, so asking
  // for them as a feature gives nothing.
  EXPECT_EQ(input.featureNames().size(), 8u);
  EXPECT_FALSE(input.featureValue("probs"));
  EXPECT_EQ(input.featureValue("dec_kv")->multiArrayValue(), input.state().decRetKv);
  const std::vector<float> features(static_cast<size_t>(m.melFrames() * m.nMels), 0.25f);
  // −0.0 compares equal to 0, so the first three entries count as warm-up.
  input.loadInputs(features, std::vector<float>{-0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
  EXPECT_EQ(input.warmupFrames(), 3);
  EXPECT_EQ(input.melFeatures()->number(7), 0.25);
  // The explicit count wins: this mask has no zeros and would give 0 by itself.
  input.loadInputs(features, std::vector<float>{1, 1, 1, 1, 1}, 4);
  EXPECT_EQ(input.warmupFrames(), 4);
  try {
    // Three values cannot fill the window. The 9.0 makes a partial write visible in the check of
    // the features below.
    input.loadInputs(std::vector<float>(3, 9.0f), std::vector<float>{0, 0, 0, 0, 0});
    ADD_FAILURE();
  } catch (const LSEENDError& e) {
    EXPECT_EQ(e.kind(), LSEENDError::Kind::invalidInputSize);
    EXPECT_EQ(std::string(e.what()), "Input size mismatch: new=3 expected=" + std::to_string(features.size()));
  }
  EXPECT_EQ(input.decoderMask()->number(0), 0.0);  // the mask came first and was copied
  EXPECT_EQ(input.melFeatures()->number(0), 0.25);
  // The mask needs one entry per output frame, five here.
  EXPECT_THROW(input.loadInputs(features, std::vector<float>{1, 1}), LSEENDError);
}

// Published stand-in models on the loopback hub.
class LSEENDHubTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, as this class builds on it.
    HubTest::SetUp();
    registerLSEENDKernels();
  }
  const std::string repo = "Voxworks/ls-eend-coreml";
  // The step is in hundreds of milliseconds: ("ch", 3) gives
  // optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc. This has to equal the path the loader asks the
  // hub for.
  std::string bundle(const std::string& tag, int step) {
    return "optimized/" + tag + "/" + std::to_string(step) + "00ms/ls_eend_" + tag + "_" + std::to_string(step) +
           "00ms.mlmodelc";
  }
  // A published model is two files: the document with shapes and configuration, and an empty
  // coremldata.bin.
  void publish(const std::string& path, const LSEENDMetadata& m) {
    hub.addFile(repo, "main", path + "/metadata.json", lseendModelDocument(m, snakeCaseConfig(m)).dump(2));
    hub.addFile(repo, "main", path + "/coremldata.bin", "");
  }
};

TEST_F(LSEENDHubTest, DownloadsOnceThenLoadsFromTheCache) {
  using namespace ModelNames::LSEEND;
  publish(bundle("ch", 3), standInMetadata(3));
  std::vector<download::DownloadProgress> progress;
  auto model = LSEENDModel::loadFromHuggingFace(Variant::callhome, StepSize::step300ms, root, ml::MLComputeUnits::cpuOnly,
                                                [&](const download::DownloadProgress& p) { progress.push_back(p); });
  EXPECT_EQ(model->metadata(), standInMetadata(3));
  EXPECT_TRUE(fs::exists(root / "ls-eend/ch" / bundle("ch", 3) / "metadata.json"));
  EXPECT_FALSE(progress.empty());
  // Drops the requests of the first load, so whatever is logged from here on belongs to the
  // second.
  hub.server().clearRequests();
  LSEENDModel::loadFromHuggingFace(Variant::callhome, StepSize::step300ms, root);
  // A complete folder must cause no traffic at all, not even a listing.
  EXPECT_TRUE(hub.server().requests().empty());
}

TEST_F(LSEENDHubTest, PartialAndDamagedFoldersAreFetchedAgain) {
  using namespace ModelNames::LSEEND;
  publish(bundle("dih3", 1), standInMetadata(1));
  const fs::path folder = root / "ls-eend/dih3" / bundle("dih3", 1);
  // An interrupted download: the marker file but no document yet.
  download::testing::writeFile(folder / "coremldata.bin", "");
  // The leftover partial file must not count as the document, and it must be gone after the new
  // download.
  download::testing::writeFile(folder / "metadata.json.partial", "{\"back");
  auto model = LSEENDModel::loadFromHuggingFace(Variant::dihard3, StepSize::step100ms, root);
  EXPECT_EQ(model->metadata().chunkSize, 1);
  EXPECT_FALSE(fs::exists(folder / "metadata.json.partial"));

  // A damaged document that looks complete: the first load fails, the folder is fetched again.
  download::testing::writeFile(folder / "metadata.json", "{\"backend\": \"kernel\", \"inpu");
  // Both files exist, so the completeness check passes and the load itself has to fail before
  // anything is requested.
  hub.server().clearRequests();
  model = LSEENDModel::loadFromHuggingFace(Variant::dihard3, StepSize::step100ms, root);
  EXPECT_EQ(model->metadata().chunkSize, 1);
  // Exactly one request: the folder was purged and fetched once, not repeatedly.
  EXPECT_EQ(hub.requestsTo("metadata.json").size(), 1u);
}

TEST_F(LSEENDHubTest, AModelTheHubDoesNotHaveFailsWithTheHubsError) {
  using namespace ModelNames::LSEEND;
  publish(bundle("ami", 2), standInMetadata(2));
  // The hub holds the 200 ms step while 500 ms is requested. The download error passes through
  // with its own type because fetching happens outside the loader's try block.
  EXPECT_THROW(LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step500ms, root), download::DownloadError);
  EXPECT_FALSE(fs::exists(root / "ls-eend/ami" / bundle("ami", 5) / "metadata.json"));
}

}  // namespace lseend_model_test
}  // namespace voxlet
