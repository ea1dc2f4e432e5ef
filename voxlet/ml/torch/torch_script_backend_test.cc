#include "voxlet/ml/torch/torch_script_backend.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/testing/audio_fixtures.h"
#include "build_paths.h"

namespace voxlet::ml {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kBackendFixtures = VOXLET_TORCH_FIXTURES;

// Values are set by logical index, in row-major order. If there are fewer values than elements,
// the rest stay as make left them.
MLMultiArrayPtr floats(std::vector<int64_t> shape, std::vector<double> values,
                       MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto a = MLMultiArray::make(std::move(shape), type);
  for (size_t i = 0; i < values.size(); ++i) a->setNumber(static_cast<int64_t>(i), values[i]);
  return a;
}

// The feature values refer to the same arrays the test holds, which the in-place and
// recurrent-state tests below depend on.
MLDictionaryFeatureProvider provider(std::map<std::string, MLMultiArrayPtr> arrays) {
  std::map<std::string, MLFeatureValue> values;
  for (auto& [name, a] : arrays) values.emplace(name, MLFeatureValue::multiArray(a));
  return MLDictionaryFeatureProvider(std::move(values));
}

// Returns null for an absent output, so a test can assert on it before it reads.
MLMultiArrayPtr outputArray(const MLFeatureProvider& p, const std::string& name) {
  auto v = p.featureValue(name);
  return v ? v->multiArrayValue() : nullptr;
}

class TorchScriptBackendTest : public ::testing::Test {
 protected:
  // Needed before the first load; calling it again from the other suite does nothing.
  static void SetUpTestSuite() { registerTorchScriptBackend(); }

  static MLModelPtr load(const std::string& name) { return MLModel::load(kBackendFixtures / name); }

  // Declared before scratch_, which is initialised from its path.
  voxlet::testing::TempFolder folder_;
  const fs::path scratch_ = folder_.path();
};

TEST_F(TorchScriptBackendTest, ThreadCountIsSetDeliberately) {
  // A variable that is set must hold a count the backend accepts, or the comparison below does not
  // apply.
  const char* env = std::getenv("VOXLET_TORCH_THREADS");
  EXPECT_EQ(torchScriptThreadCount(), env ? std::atoi(env) : 1);
}

TEST_F(TorchScriptBackendTest, DescriptionAndMetadataComeFromTheFolder) {
  auto model = MLModel::load(kBackendFixtures / "Affine.mlmodelc", {MLComputeUnits::cpuAndNeuralEngine, true});
  const auto& d = model->modelDescription();
  // The requested settings are kept on the model as given, although the backend runs on the CPU
  // either way.
  EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(d.inputDescriptionsByName.size(), 2u);
  EXPECT_EQ(d.outputDescriptionsByName.at("half").multiArrayConstraint->dataType, MLMultiArrayDataType::float16);
  EXPECT_EQ(d.outputDescriptionsByName.at("count").multiArrayConstraint->dataType, MLMultiArrayDataType::int32);
  EXPECT_EQ(d.metadata.description, "Scales, offsets and counts");
  // Engines read a JSON "config" out of the creator-defined metadata.
  auto config = json::parse(d.metadata.creatorDefined.at("config"));
  EXPECT_EQ(config["hidden"], 3);

  // A document without metadata takes the module's own.
  auto bare = load("IdentityModuleMetadata.mlmodelc");
  EXPECT_EQ(bare->modelDescription().metadata.creatorDefined.at("origin"), "module");
  EXPECT_EQ(bare->modelDescription().metadata.author, "Voxlet stand-in models");
}

TEST_F(TorchScriptBackendTest, OutputsHaveTheDeclaredTypesAndShapes) {
  auto model = load("Affine.mlmodelc");
  struct Case {
    std::vector<int64_t> shape;
    std::vector<double> x;
  };
  // The first dimension varies between cases, 2, 1 and 4 rows of three, so the model has to accept
  // a flexible shape. The element counts 6, 3 and 12 are what "count" must report.
  const Case cases[] = {{{2, 3}, {1, 2, 3, 4, 5, 6}}, {{1, 3}, {-1, 0, 0.5}}, {{4, 3}, std::vector<double>(12, 0.25)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x.size());
    auto out = model->prediction(provider({{"x", floats(c.shape, c.x)}, {"scale", floats({1}, {2})}}));
    EXPECT_EQ(out->featureNames(), (std::set<std::string>{"y", "half", "count"}));
    auto y = outputArray(*out, "y");
    auto half = outputArray(*out, "half");
    auto count = outputArray(*out, "count");
    ASSERT_TRUE(y && half && count);
    EXPECT_EQ(y->shape(), c.shape);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(count->dataType(), MLMultiArrayDataType::int32);  // the module made it int64
    EXPECT_EQ(count->number(0), static_cast<double>(c.x.size()));
    for (size_t i = 0; i < c.x.size(); ++i) {
      // The model computes y as x times scale plus 1, and half as x times scale. With scale 2, an
      // x of 3 gives y 7 and half 6.
      EXPECT_FLOAT_EQ(y->number(static_cast<int64_t>(i)), 2 * c.x[i] + 1);
      // The expected value takes the same trip through Float16, so rounding to half precision does
      // not count as a difference.
      EXPECT_FLOAT_EQ(half->number(static_cast<int64_t>(i)), static_cast<float>(static_cast<Float16>(2 * c.x[i])));
    }
  }
}

TEST_F(TorchScriptBackendTest, OutputsNeverShareMemoryWithTheCallersInputs) {
  // This module returns its input, so without a copy in the backend y would sit on the memory of
  // x.
  auto model = load("Identity.mlmodelc");
  auto x = floats({4}, {1, 2, 3, 4});
  auto out = model->prediction(provider({{"x", x}}));
  auto y = outputArray(*out, "y");
  ASSERT_TRUE(y);
  EXPECT_NE(y->dataPointer(), x->dataPointer());
  x->setNumber(0, 100);  // the engine refills its input array for the next call
  EXPECT_EQ(y->toFloats(), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(TorchScriptBackendTest, OutputBackingsAliasedPaddedAndHalfPrecision) {
  // The output written over its own input: a transpose that must not read what it already wrote.
  auto transpose = load("Transpose.mlmodelc");
  auto x = floats({3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The module's result can be a view over x with swapped strides. The backend clones a result
  // that overlaps a lent array, so writing the backing reads from separate memory.
  MLPredictionOptions inPlace;
  inPlace.outputBackings["y"] = x;
  auto out = transpose->prediction(provider({{"x", x}}), inPlace);
  // Compares pointers: the returned feature is the backing itself, not a copy of it.
  EXPECT_EQ(outputArray(*out, "y"), x);
  EXPECT_EQ(x->toFloats(), (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));

  // A float16 output into a backing whose rows are padded to 16 elements.
  auto affine = load("Affine.mlmodelc");
  // Strides of 16 and 1 put two rows of three values into 32 stored elements.
  auto padded = MLMultiArray::makeAligned({2, 3}, MLMultiArrayDataType::float16, {16, 1}, 64, true);
  // Fills data and padding alike with a marker, so a write into the padding can be seen
  // afterwards.
  for (int i = 0; i < 32; ++i) padded->data<Float16>()[i] = static_cast<Float16>(-7.0f);
  MLPredictionOptions options;
  options.outputBackings["half"] = padded;
  auto result = affine->prediction(provider({{"x", floats({2, 3}, {1, 2, 3, 4, 5, 6})}, {"scale", floats({1}, {0.5})}}),
                                   options);
  EXPECT_EQ(outputArray(*result, "half"), padded);
  EXPECT_EQ(padded->toFloats(), (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3}));
  // Row 0 holds its data in elements 0 to 2, so element 3 is the first one of its padding. Row 1
  // starts at 16 and holds data up to 18, so element 21 is padding as well.
  EXPECT_EQ(static_cast<float>(padded->data<Float16>()[3]), -7.0f) << "padding was overwritten";
  EXPECT_EQ(static_cast<float>(padded->data<Float16>()[16 + 5]), -7.0f) << "padding was overwritten";
  // Outputs without a backing still come back as the model made them.
  EXPECT_EQ(outputArray(*result, "y")->toFloats(), (std::vector<float>{1.5f, 2, 2.5f, 3, 3.5f, 4}));
}

TEST_F(TorchScriptBackendTest, StatefulModelCarriesItsStateAcrossCalls) {
  auto model = load("Accumulator.mlmodelc");
  EXPECT_EQ(model->modelDescription().stateDescriptionsByName.size(), 2u);
  auto state = model->makeState();
  auto x = floats({4}, {1, 2, 3, 4});
  // The result is dropped; this call just moves the state on. Each call adds x to total and
  // returns twice the new total, so for x = 1 the total goes 1, 2 and y goes 2, 4.
  model->prediction(provider({{"x", x}}), *state);
  auto out = model->prediction(provider({{"x", x}}), *state);
  EXPECT_EQ(outputArray(*out, "y")->toFloats(), (std::vector<float>{4, 8, 12, 16}));

  // The state's buffers are reachable by name: a float16 view the caller may change.
  auto total = state->buffer("total");
  ASSERT_TRUE(total);
  EXPECT_EQ(total->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(total->toFloats(), (std::vector<float>{2, 4, 6, 8}));
  EXPECT_EQ(state->buffer("calls")->toFloats(), (std::vector<float>{2}));
  // Writes straight into the state's buffer. The next call starts from 10, so the first total
  // becomes 11 and y becomes 22.
  for (int i = 0; i < 4; ++i) total->data<Float16>()[i] = static_cast<Float16>(10.0f);
  out = model->prediction(provider({{"x", x}}), *state);
  EXPECT_EQ(outputArray(*out, "y")->toFloats(), (std::vector<float>{22, 24, 26, 28}));
  EXPECT_EQ(state->buffer("calls")->toFloats(), (std::vector<float>{3}));

  // A second state starts from zero and does not disturb the first.
  auto fresh = model->makeState();
  out = model->prediction(provider({{"x", x}}), *fresh);
  EXPECT_EQ(outputArray(*out, "y")->toFloats(), (std::vector<float>{2, 4, 6, 8}));
  // The first state still holds 10 plus x, although the fresh one ran in between. The view
  // obtained earlier also stays valid and shows the later update.
  EXPECT_EQ(total->toFloats(), (std::vector<float>{11, 12, 13, 14}));

  try {
    // Passing no state to a stateful model is an error of the call, hence parameters and not
    // generic.
    model->prediction(provider({{"x", x}}));
    ADD_FAILURE() << "predicted without its state";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.kind(), MLModelError::Kind::parameters);
  }
}

TEST_F(TorchScriptBackendTest, CorruptFoldersGiveTheLoadError) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  };
  // The reading stream is a temporary and closes at the end of its statement, before the same file
  // is opened for writing and truncated.
  auto rewriteDocument = [](const fs::path& folder, const std::function<void(json&)>& change) {
    json doc = json::parse(std::ifstream(folder / "metadata.json"));
    change(doc);
    std::ofstream(folder / "metadata.json") << doc.dump();
  };
  const Case cases[] = {
      {"truncated module", [](const fs::path& f) { fs::resize_file(f / "model.pt", fs::file_size(f / "model.pt") / 2); }},
      {"module of garbage", [](const fs::path& f) { std::ofstream(f / "model.pt") << "not a zip archive"; }},
      {"empty module", [](const fs::path& f) { std::ofstream(f / "model.pt").flush(); }},
      {"missing module", [](const fs::path& f) { fs::remove(f / "model.pt"); }},
      {"input the module does not take",
       [&](const fs::path& f) { rewriteDocument(f, [](json& d) { d["inputs"][0]["name"] = "z"; }); }},
      {"extra input the module ignores",
       [&](const fs::path& f) {
         // The module still has all it asks for here; the load must fail because the document
         // declares an input w that forward does not take.
         rewriteDocument(f, [](json& d) { d["inputs"].push_back({{"name", "w"}, {"dataType", "float32"}, {"shape", {1}}}); });
       }},
      {"unreadable document", [](const fs::path& f) { std::ofstream(f / "metadata.json") << "{\"backend\": "; }},
      {"unreadable module metadata",
       [&](const fs::path& f) {
         // This document carries no metadata of its own, which makes the loader turn to the
         // module's extra file. Both files are replaced so that they match each other.
         fs::copy_file(kBackendFixtures / "IdentityModuleMetadata.mlmodelc" / "metadata.json", f / "metadata.json",
                       fs::copy_options::overwrite_existing);
         fs::copy_file(kBackendFixtures / "IdentityModuleMetadata.mlmodelc" / "model.pt", f / "model.pt",
                       fs::copy_options::overwrite_existing);
         // Same size, so the archive's index still points at the entry, now unparseable.
         std::fstream pt(f / "model.pt", std::ios::in | std::ios::out | std::ios::binary);
         // Reading through the stream buffer's iterators does not set the stream's end-of-file
         // state, so the seek below works on the same stream.
         std::string bytes((std::istreambuf_iterator<char>(pt)), {});
         auto at = bytes.find("\"author\"");
         ASSERT_NE(at, std::string::npos);
         pt.seekp(static_cast<std::streamoff>(at));
         // Eight braces cover the eight characters of the quoted key, leaving the length
         // unchanged.
         pt << "}}}}}}}}";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path folder = scratch_ / "Identity.mlmodelc";
    fs::remove_all(folder);
    // Each case damages a fresh copy, so neither the fixture nor the next case is affected.
    // Without the recursive option the copy takes the files directly in the folder.
    fs::copy(kBackendFixtures / "Identity.mlmodelc", folder);
    c.damage(folder);
    try {
      MLModel::load(folder);
      ADD_FAILURE() << "loaded";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.kind(), MLModelError::Kind::io) << e.what();
      // The message must contain the path, so that a user can tell which cached folder is broken.
      EXPECT_NE(std::string(e.what()).find(scratch_.string()), std::string::npos) << e.what();
    }
  }
}

TEST_F(TorchScriptBackendTest, FailedPredictionIsAModelErrorAndTheModelStaysUsable) {
  auto model = load("Failing.mlmodelc");
  try {
    // The module raises on negative values. Its own text has to reach the caller, which is why the
    // backend keeps the last line of such an exception.
    model->prediction(provider({{"x", floats({4}, {-1, -1, -1, -1})}}));
    ADD_FAILURE() << "predicted";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.kind(), MLModelError::Kind::generic);
    EXPECT_NE(std::string(e.what()).find("Failing.mlmodelc"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("negative input"), std::string::npos) << e.what();
  }
  // The same model object is used again, so the failed call must not have left it in a broken
  // condition.
  auto out = model->prediction(provider({{"x", floats({4}, {1, 2, 3, 4})}}));
  EXPECT_EQ(outputArray(*out, "y")->toFloats(), (std::vector<float>{1, 2, 3, 4}));
}

// Workers share one loaded joint model; each must get what a lone caller gets.
TEST_F(TorchScriptBackendTest, ConcurrentJointPredictionsMatchASerialRun) {
  auto joint = MLModel::load(kBackendFixtures / "standins/parakeet-v2/JointDecision.mlmodelc");
  constexpr int kThreads = 4;
  constexpr int kSteps = 12;
  // The inputs depend on both the thread and the step, so a result that belongs to another call
  // shows up as a difference.
  auto stepInputs = [](int t, int i) {
    auto enc = MLMultiArray::make({1, 1024, 1}, MLMultiArrayDataType::float32);
    auto dec = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    for (int k = 0; k < 1024; ++k) enc->setNumber(k, std::sin(0.01 * k * (t + 1) + i));
    for (int k = 0; k < 640; ++k) dec->setNumber(k, std::cos(0.02 * k + t - i));
    return provider({{"encoder_step", enc}, {"decoder_step", dec}});
  };
  auto decide = [&](const MLFeatureProvider& in) {
    auto out = joint->prediction(in);
    return std::vector<float>{outputArray(*out, "token_id")->toFloats()[0], outputArray(*out, "token_prob")->toFloats()[0],
                              outputArray(*out, "duration")->toFloats()[0]};
  };
  // The outer vectors get their full size up front. Each thread then appends to its own inner
  // vector, so no lock is needed and no element moves under another thread.
  std::vector<std::vector<std::vector<float>>> serial(kThreads), parallel(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kSteps; ++i) serial[t].push_back(decide(stepInputs(t, i)));
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) parallel[t].push_back(decide(stepInputs(t, i)));
    });
  for (auto& t : threads) t.join();
  // An exact comparison without tolerance: sharing the model may not change even the last bit of a
  // result. The order of steps is part of it too.
  EXPECT_EQ(parallel, serial);
}

// Every stand-in model loads and answers a prediction on inputs of its declared
// shapes with every declared output, in the declared type and an accepted shape.
TEST_F(TorchScriptBackendTest, StandInModelsHonourTheirDocuments) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::recursive_directory_iterator(kBackendFixtures / "standins"))
    if (entry.path().extension() == ".mlmodelc") folders.push_back(entry.path());
  // Guards against an empty or misplaced directory, with which the loop below would pass without
  // checking anything.
  EXPECT_GE(folders.size(), 18u);
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.string());
    auto model = MLModel::load(folder);
    std::map<std::string, MLMultiArrayPtr> inputs;
    for (const auto& [name, d] : model->modelDescription().inputDescriptionsByName) {
      ASSERT_TRUE(d.multiArrayConstraint);
      auto a = MLMultiArray::make(d.multiArrayConstraint->shape, d.multiArrayConstraint->dataType);
      // Only the first element is set; zero would mean an empty sequence where the input is a
      // length.
      if (a->dataType() == MLMultiArrayDataType::int32) a->setNumber(0, 1);  // lengths and token ids
      inputs[name] = a;
    }
    auto out = model->prediction(provider(inputs));
    for (const auto& [name, d] : model->modelDescription().outputDescriptionsByName) {
      SCOPED_TRACE(name);
      auto a = outputArray(*out, name);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->dataType(), d.multiArrayConstraint->dataType);
      // The shape is checked against what the document accepts, not for equality, because flexible
      // outputs may differ from the declared default shape.
      EXPECT_TRUE(d.multiArrayConstraint->accepts(a->shape()));
    }
  }
}

TEST_F(TorchScriptBackendTest, StandInsCarryTheEngineContracts) {
  auto sortformer = MLModel::load(kBackendFixtures / "standins/sortformer/v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc");
  const auto& sd = sortformer->modelDescription();
  EXPECT_EQ(sd.metadata.creatorDefined.at("chunk_len"), "6");
  EXPECT_EQ(sd.metadata.creatorDefined.at("fifo_len"), "188");
  EXPECT_EQ(sd.inputDescriptionsByName.at("chunk").multiArrayConstraint->shape, (std::vector<int64_t>{1, 112, 128}));
  EXPECT_EQ(sd.outputDescriptionsByName.at("chunk_pre_encoder_embs_out").multiArrayConstraint->dataType,
            MLMultiArrayDataType::float16);
  auto plain = MLModel::load(kBackendFixtures / "standins/sortformer/v3/fp16/Sortformer_v2.1.mlmodelc");
  // This model names the output speaker_preds, so engines have to cope with more than one name
  // among these models.
  EXPECT_TRUE(plain->modelDescription().outputDescriptionsByName.count("speaker_preds"));

  // The preprocessor takes a window shorter than 15 s and reports its mel length.
  auto pre = MLModel::load(kBackendFixtures / "standins/parakeet-v2/Preprocessor.mlmodelc");
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // The length matches the 16000 samples of the signal passed below; the reported mel length must
  // in turn match the last dimension of mel, 101.
  length->setNumber(0, 16000);
  auto out = pre->prediction(provider({{"audio_signal", MLMultiArray::make({1, 16000}, MLMultiArrayDataType::float32)},
                                       {"audio_length", length}}));
  EXPECT_EQ(outputArray(*out, "mel")->shape(), (std::vector<int64_t>{1, 128, 101}));
  EXPECT_EQ(outputArray(*out, "mel_length")->number(0), 101);

  // The decoder's recurrent state goes out through backings onto its own inputs, as the decoder loop does.
  auto decoder = MLModel::load(kBackendFixtures / "standins/parakeet-v2/Decoder.mlmodelc");
  auto h = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
  auto c = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
  auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  targets->setNumber(0, 5);
  targetLength->setNumber(0, 1);
  MLPredictionOptions backings;
  // The same two arrays serve as input and as backing, so each prediction overwrites the state it
  // has just read and the next call continues from there.
  backings.outputBackings = {{"h_out", h}, {"c_out", c}};
  auto inputs = provider({{"targets", targets}, {"target_length", targetLength}, {"h_in", h}, {"c_in", c}});
  decoder->prediction(inputs, backings);
  // toFloats returns the values as a separate vector, so the second prediction does not change
  // what is compared. With equal targets in both calls, a difference can come only from the state.
  auto first = h->toFloats();
  decoder->prediction(inputs, backings);
  EXPECT_NE(h->toFloats(), first) << "the state did not advance through its backing";

  auto joint = MLModel::load(kBackendFixtures / "standins/parakeet-v3/JointDecisionv3.mlmodelc");
  auto decision = joint->prediction(provider({{"encoder_step", MLMultiArray::make({1, 1024, 1}, MLMultiArrayDataType::float32)},
                                              {"decoder_step", MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32)}}));
  EXPECT_EQ(outputArray(*decision, "token_id")->count(), 1);
  // Ids and logits belong together by position, so their counts must agree.
  EXPECT_EQ(outputArray(*decision, "top_k_ids")->count(), outputArray(*decision, "top_k_logits")->count());
  double token = outputArray(*decision, "token_id")->number(0);
  EXPECT_GE(token, 0);
  EXPECT_LE(token, 8192);

  auto segmentation = MLModel::load(kBackendFixtures / "standins/speaker-diarization/Segmentation.mlmodelc");
  // A batch of three windows goes in, and the first output dimension must follow it.
  auto batch = segmentation->prediction(provider({{"audio", MLMultiArray::make({3, 1, 160000}, MLMultiArrayDataType::float32)}}));
  EXPECT_EQ(outputArray(*batch, "segments")->shape(), (std::vector<int64_t>{3, 589, 7}));
}

// The same contract checks, through each backend, on an identity model.
class IdentityContractTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Registers the backend for this suite too, which may run on its own under a test filter.
  static void SetUpTestSuite() {
    registerTorchScriptBackend();
  }
  // The torchscript case loads the fixture in place. The kernel case writes a folder holding just
  // the document, with the backend fields changed, so both models share one description.
  void SetUp() override {
    if (GetParam() == "torchscript") {
      model_ = MLModel::load(kBackendFixtures / "Identity.mlmodelc");
      return;
    }
    // The process id keeps test processes running at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("voxlet-echo-" + std::to_string(::getpid()) + ".mlmodelc");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    json doc = json::parse(std::ifstream(kBackendFixtures / "Identity.mlmodelc" / "metadata.json"));
    doc["backend"] = "kernel";
    doc["kernel"] = "echo";
    std::ofstream(folder_ / "metadata.json") << doc.dump();
    model_ = MLModel::load(folder_);
  }
  void TearDown() override {
    // folder_ stays empty in the torchscript case, so the shared fixture is not deleted.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  fs::path folder_;
  MLModelPtr model_;
};

TEST_P(IdentityContractTest, AnswersWithCopiesOfItsInputs) {
  // The kernel folder contains nothing but the document, so there the value must come from the
  // document's own metadata.
  EXPECT_EQ(model_->modelDescription().metadata.creatorDefined.at("origin"), "module");
  auto x = floats({4}, {1, -2, 3.5, 4});
  auto out = model_->prediction(provider({{"x", x}}));
  auto y = outputArray(*out, "y");
  ASSERT_TRUE(y);
  // Compares the array pointers; the values are compared next.
  EXPECT_NE(y, x);
  EXPECT_EQ(y->toFloats(), x->toFloats());
  // "absent" and "not an array" are told apart.
  EXPECT_FALSE(out->featureValue("z").has_value());
}

TEST_P(IdentityContractTest, PaddedStrideInputIsReadThroughItsStrides) {
  // Every other element is padding, as in the aligned arrays engines feed their models.
  auto x = MLMultiArray::makeAligned({4}, MLMultiArrayDataType::float32, {2}, 64, true);
  for (int i = 0; i < 8; ++i) x->data<float>()[i] = -1;
  // Overwrites the four real elements and leaves -1 between them. A backend that ignored the
  // strides would read 1, -1, 2, -1.
  for (int i = 0; i < 4; ++i) x->setNumber(i, i + 1);
  auto y = outputArray(*model_->prediction(provider({{"x", x}})), "y");
  ASSERT_TRUE(y);
  EXPECT_EQ(y->toFloats(), (std::vector<float>{1, 2, 3, 4}));
}

TEST_P(IdentityContractTest, BackingMayBeTheInputItself) {
  auto x = floats({4}, {1, 2, 3, 4});
  auto other = floats({4}, {0, 0, 0, 0});
  MLPredictionOptions options;
  options.outputBackings["y"] = x;
  // Source and destination are the same memory here, and the values must come through unchanged.
  EXPECT_EQ(outputArray(*model_->prediction(provider({{"x", x}}), options), "y"), x);
  EXPECT_EQ(x->toFloats(), (std::vector<float>{1, 2, 3, 4}));
  // The same options object is reused with another backing, so a model may not hold on to the
  // array of the earlier call.
  options.outputBackings["y"] = other;
  EXPECT_EQ(outputArray(*model_->prediction(provider({{"x", x}}), options), "y"), other);
  EXPECT_EQ(other->toFloats(), (std::vector<float>{1, 2, 3, 4}));
}

TEST_P(IdentityContractTest, ConcurrentPredictionsKeepTheirOwnData) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 40;
  std::vector<std::thread> threads;
  // Counted in an atomic, as several threads may add to it.
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto x = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
      auto backing = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
      MLPredictionOptions options;
      // Inputs and backing belong to one thread; the model is what the threads share.
      options.outputBackings["y"] = backing;
      for (int i = 0; i < kCalls; ++i) {
        // Gives every thread, call and element its own number: thread 2, call 3, element 1 holds
        // 2031. The call part stays below 1000, so threads cannot collide.
        for (int k = 0; k < 4; ++k) x->setNumber(k, t * 1000 + i * 10 + k);
        // Odd calls write into the thread's backing and even calls take a fresh array, so both
        // paths run side by side.
        auto out = model_->prediction(provider({{"x", x}}), i % 2 ? options : MLPredictionOptions{});
        if (outputArray(*out, "y")->toFloats() != x->toFloats()) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The parameter doubles as the test name suffix, so a backend added here needs a name of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, IdentityContractTest, ::testing::Values("torchscript", "kernel"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace voxlet::ml
