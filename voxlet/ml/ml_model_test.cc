/*
 * Checks models from folder to prediction: a folder is written to disk, loaded, and its
 * predictions or errors are compared with values worked out by hand. Small functions registered
 * with ScriptedBackend do the models' arithmetic, and a folder refers to them by name, so a script
 * is registered before a model that uses it is loaded. State tests pass one state object through
 * several predictions to see what is kept. The last two tests work without the fixture and
 * register backends of their own, to check how the name in a folder's document selects the code
 * that opens it.
 */
#include "voxlet/ml/ml_model.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voxlet/ml/scripted_backend.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet::ml {
namespace ml_model_test {

namespace fs = std::filesystem;

// The empty last member leaves shapeConstraint at its default; doublerDescription fills it in
// afterwards for x.
MLFeatureDescription arrayFeature(const std::string& name, std::vector<int64_t> shape,
                                  MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  MLFeatureDescription d;
  d.name = name;
  d.type = MLFeatureType::multiArray;
  d.multiArrayConstraint = MLMultiArrayConstraint{std::move(shape), type, {}};
  return d;
}

// A model that doubles "x" into "y" and reports the scale it was given.
MLModelDescription doublerDescription() {
  MLModelDescription d;
  auto x = arrayFeature("x", {1, 4});
  // x may have either listed shape. The wide prediction uses {1, 8}, and the rejection test relies
  // on {1, 5} not being in the list.
  x.multiArrayConstraint->shapeConstraint.kind = MLMultiArrayShapeConstraint::Kind::enumerated;
  x.multiArrayConstraint->shapeConstraint.enumeratedShapes = {{1, 4}, {1, 8}};
  d.inputDescriptionsByName["x"] = x;
  MLFeatureDescription scale;
  scale.name = "scale";
  scale.type = MLFeatureType::doubleValue;
  // Lets a prediction leave scale out, in which case doubler falls back to 2.
  scale.isOptional = true;
  d.inputDescriptionsByName["scale"] = scale;
  d.outputDescriptionsByName["y"] = arrayFeature("y", {1, 4});
  d.metadata.author = "Voxlet tests";
  d.metadata.versionString = "1.2";
  d.metadata.creatorDefined["sample_rate"] = "16000";
  return d;
}

// x is read without a check because the description requires it, and a prediction without x is
// expected to fail with an MLModelError. y takes its shape from x, so a {1, 8} input gives eight
// results. With x = 1, 2, 3, 4 and no scale, y is 2, 4, 6, 8.
std::map<std::string, MLFeatureValue> doubler(const MLFeatureProvider& in, MLState*) {
  auto x = in.featureValue("x")->multiArrayValue();
  double scale = 2.0;
  if (auto s = in.featureValue("scale")) scale = s->doubleValueOf();
  auto y = MLMultiArray::make(x->shape(), MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < x->count(); ++i) y->setNumber(i, x->number(i) * scale);
  return {{"y", MLFeatureValue::multiArray(y)}};
}

class MLModelFolderTest : public ::testing::Test {
 protected:
  // Runs before each test and so ahead of any load: a folder can hold only the script's name, so
  // the function has to be known by the time a model uses it.
  void SetUp() override {
    ScriptedBackend::registerScript("doubler", doubler);
  }

  // Goes through the disk format instead of building a model in memory. The compute units are
  // given explicitly so that the load test can check that configuration() returns them.
  MLModelPtr loadDoubler() {
    ScriptedBackend::writeModelFolder(root_ / "Doubler.mlmodelc", doublerDescription(), "doubler");
    return MLModel::load(root_ / "Doubler.mlmodelc", MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true});
  }

  // Fills by logical index with 1, 2, 3 and so on, so no two elements are equal and a misplaced
  // one shows in the result.
  static MLMultiArrayPtr ramp(std::vector<int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto a = MLMultiArray::make(std::move(shape), type);
    for (int64_t i = 0; i < a->count(); ++i) a->setNumber(i, static_cast<double>(i + 1));
    return a;
  }

  // Must stay declared before root_: members are initialised in declaration order, and root_ reads
  // folder_.path().
  voxlet::testing::TempFolder folder_;
  const fs::path root_ = folder_.path();
};

TEST_F(MLModelFolderTest, LoadsFolderKeepsDescriptionAndPredicts) {
  auto model = loadDoubler();
  EXPECT_EQ(model->modelDescription(), doublerDescription());
  EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(fs::exists(root_ / "Doubler.mlmodelc" / "coremldata.bin"));

  MLDictionaryFeatureProvider input({{"x", MLFeatureValue::multiArray(ramp({1, 4}))}});
  auto out = model->prediction(input);
  EXPECT_EQ(out->featureNames(), (std::set<std::string>{"y"}));
  EXPECT_EQ(out->featureValue("y")->multiArrayValue()->toFloats(), (std::vector<float>{2, 4, 6, 8}));

  // The enumerated alternative shape and the optional input are accepted.
  MLDictionaryFeatureProvider wide({{"x", MLFeatureValue::multiArray(ramp({1, 8}))},
                                    {"scale", MLFeatureValue::int64(3)}});
  // The last ramp element is 8 and scale 3 replaces the default 2, so 8 * 3 = 24. The scale is
  // passed as an int64 on purpose, although the description declares a doubleValue.
  EXPECT_EQ(model->prediction(wide)->featureValue("y")->multiArrayValue()->toFloats()[7], 24.0f);
}

TEST_F(MLModelFolderTest, RejectsInputsTheDescriptionDoesNotAllow) {
  auto model = loadDoubler();
  // Each case breaks one rule and keeps the rest valid, so a rejection can be traced to that rule.
  // The last one, for example, has a correct x and only a wrong scale.
  struct Case {
    const char* what;
    std::map<std::string, MLFeatureValue> features;
  } cases[] = {
      {"missing required input", {{"scale", MLFeatureValue::doubleValue(1)}}},
      {"wrong element type", {{"x", MLFeatureValue::multiArray(ramp({1, 4}, MLMultiArrayDataType::float16))}}},
      {"shape outside the enumeration", {{"x", MLFeatureValue::multiArray(ramp({1, 5}))}}},
      {"text for an array", {{"x", MLFeatureValue::string("no")}}},
      {"array for a number", {{"x", MLFeatureValue::multiArray(ramp({1, 4}))}, {"scale", MLFeatureValue::multiArray(ramp({1}))}}},
  };
  for (auto& c : cases) {
    MLDictionaryFeatureProvider input(c.features);
    // A try block is used instead of EXPECT_THROW because the error's kind is checked too.
    // ADD_FAILURE does not end the test, so the remaining cases still run.
    try {
      model->prediction(input);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.kind(), MLModelError::Kind::featureType) << c.what;
    }
  }
}

TEST_F(MLModelFolderTest, ShapeRangesBoundEachDimension) {
  MLMultiArrayConstraint c{{1, 16}, MLMultiArrayDataType::float32, {}};
  c.shapeConstraint.kind = MLMultiArrayShapeConstraint::Kind::range;
  // Each pair holds the lowest and highest size of one dimension, with -1 for no upper limit. The
  // first dimension must be exactly 1 and the second at least 16, so {1, 100000} passes while {2,
  // 16} and {1, 15} fail.
  c.shapeConstraint.sizeRanges = {{1, 1}, {16, -1}};
  EXPECT_TRUE(c.accepts({1, 16}));
  EXPECT_TRUE(c.accepts({1, 100000}));
  EXPECT_FALSE(c.accepts({2, 16}));
  EXPECT_FALSE(c.accepts({1, 15}));
  // An extra dimension is refused even at size 1, because the rank has to match too.
  EXPECT_FALSE(c.accepts({1, 16, 1}));
  // The range survives the folder's document.
  MLModelDescription d;
  MLFeatureDescription f = arrayFeature("audio", {1, 16});
  f.multiArrayConstraint = c;
  d.inputDescriptionsByName["audio"] = f;
  EXPECT_EQ(MLModelDescription::fromJson(d.toJson()), d);
}

// The expected kinds separate two groups: io when the document is absent, unparsable or malformed,
// and generic when it is well formed but names a backend or script that is not registered.
TEST_F(MLModelFolderTest, LoadFailuresAreModelErrorsOfTheRightKind) {
  auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories(root_ / name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a load reads the file.
    std::ofstream(root_ / name / kModelDocumentName) << text;
    return root_ / name;
  };
  fs::create_directories(root_ / "Empty.mlmodelc");
  // The write calls run while this array is initialised, so their folders exist before the loop
  // starts. BadShape names the script that SetUp registered, which leaves its -1 dimension as the
  // thing to refuse.
  struct Case {
    fs::path folder;
    MLModelError::Kind kind;
  } cases[] = {
      {root_ / "Absent.mlmodelc", MLModelError::Kind::io},
      {root_ / "Empty.mlmodelc", MLModelError::Kind::io},
      {write("Garbage.mlmodelc", "{not json"), MLModelError::Kind::io},
      {write("NoBackend.mlmodelc", R"({"inputs": []})"), MLModelError::Kind::io},
      {write("BadShape.mlmodelc", R"({"backend": "scripted", "script": "doubler", "inputs": [{"name": "x", "shape": [-1]}]})"),
       MLModelError::Kind::io},
      {write("Unknown.mlmodelc", R"({"backend": "tensorflow"})"), MLModelError::Kind::generic},
      {write("NoScript.mlmodelc", R"({"backend": "scripted", "script": "never-registered"})"), MLModelError::Kind::generic},
  };
  for (const auto& c : cases) {
    try {
      MLModel::load(c.folder);
      ADD_FAILURE() << c.folder << " loaded";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.folder << ": " << e.what();
    }
  }
}

TEST_F(MLModelFolderTest, OutputBackingReceivesTheOutputAndIsReturned) {
  auto model = loadDoubler();
  // A padded float16 backing: the model's dense float32 output is copied element by element.
  std::vector<Float16> storage(32, static_cast<Float16>(-1));
  // The four elements sit at offsets 0 to 3 of a row 16 wide. With no deleter, storage keeps
  // ownership and has to outlive backing and any result that shares it.
  auto backing = MLMultiArray::wrap(storage.data(), {1, 4}, MLMultiArrayDataType::float16, {16, 1}, nullptr);
  MLPredictionOptions options;
  options.outputBackings["y"] = backing;
  MLDictionaryFeatureProvider input({{"x", MLFeatureValue::multiArray(ramp({1, 4}))}});
  auto out = model->prediction(input, options);
  // Shared pointers compare by address, so an equal copy would fail here: the caller must get its
  // own array back.
  EXPECT_EQ(out->featureValue("y")->multiArrayValue(), backing);
  // The fourth ramp value is 4, doubled to 8. Offset 4 lies in the padding and must keep its -1
  // fill, which shows that the copy followed the logical shape.
  EXPECT_EQ(static_cast<float>(storage[3]), 8.0f);
  EXPECT_EQ(static_cast<float>(storage[4]), -1.0f);

  // A backing of five elements does not fit the {1, 4} output, so the prediction has to throw.
  options.outputBackings["y"] = MLMultiArray::make({1, 5}, MLMultiArrayDataType::float32);
  EXPECT_THROW(model->prediction(input, options), MLModelError);
}

TEST_F(MLModelFolderTest, ConcurrentPredictionsOnOneModel) {
  auto model = loadDoubler();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop variable changes while the threads run. Each thread
    // builds its own arrays, so they share just the model and the counter.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 300; ++k) {
        auto x = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
        // Thread t uses values from t * 1000 to t * 1000 + 302, so the threads' ranges never
        // overlap and a result mixed in from another thread counts as wrong. The largest doubled
        // value, 2 * 5302 = 10604, is exact in float32, so the check below needs no tolerance.
        for (int i = 0; i < 4; ++i) x->setNumber(i, t * 1000 + k + i);
        MLDictionaryFeatureProvider input({{"x", MLFeatureValue::multiArray(x)}});
        // y is a shared pointer of its own, so the array stays alive after the temporary result is
        // gone.
        auto y = model->prediction(input)->featureValue("y")->multiArrayValue();
        for (int i = 0; i < 4; ++i)
          if (y->number(i) != 2.0 * (t * 1000 + k + i)) ++wrong;
      }
    });
  }
  // Needed before the counter is final, and before the vector goes away: destroying a joinable
  // std::thread ends the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MLModelFolderTest, StateBuffersPersistAcrossPredictions) {
  MLModelDescription d;
  d.inputDescriptionsByName["x"] = arrayFeature("x", {2});
  d.outputDescriptionsByName["sum"] = arrayFeature("sum", {2});
  d.stateDescriptionsByName["acc"] = MLStateDescription{"acc", {{2}, MLMultiArrayDataType::float32, {}}};
  // Adds x into the state's buffer and returns the running total in a new array, so a later
  // prediction cannot alter an earlier result. The null check turns a call without state into an
  // MLModelError.
  ScriptedBackend::registerScript("accumulator", [](const MLFeatureProvider& in, MLState* state) {
    if (!state) throw MLModelError(MLModelError::Kind::parameters, "needs state");
    auto acc = state->buffer("acc");
    auto x = in.featureValue("x")->multiArrayValue();
    auto sum = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 2; ++i) {
      acc->setNumber(i, acc->number(i) + x->number(i));
      sum->setNumber(i, acc->number(i));
    }
    // Spelling out the map type gives the lambda its return type, which a bare braced list could
    // not.
    return std::map<std::string, MLFeatureValue>{{"sum", MLFeatureValue::multiArray(sum)}};
  });
  ScriptedBackend::writeModelFolder(root_ / "Acc.mlmodelc", d, "accumulator");
  auto model = MLModel::load(root_ / "Acc.mlmodelc");
  EXPECT_EQ(model->modelDescription().stateDescriptionsByName.count("acc"), 1u);
  auto state = model->makeState();
  auto x = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
  x->setNumber(0, 1);
  x->setNumber(1, 10);
  MLDictionaryFeatureProvider input({{"x", MLFeatureValue::multiArray(x)}});
  // Run for its effect on state alone: acc goes from {0, 0} to {1, 10} here, and to {2, 20} in the
  // next call.
  model->prediction(input, *state);
  auto out = model->prediction(input, *state);
  EXPECT_EQ(out->featureValue("sum")->multiArrayValue()->toFloats(), (std::vector<float>{2, 20}));
  // A second state starts from zero again, so the total is back to {1, 10}: the buffers belong to
  // the state object, not to the model.
  auto fresh = model->makeState();
  EXPECT_EQ(model->prediction(input, *fresh)->featureValue("sum")->multiArrayValue()->toFloats(),
            (std::vector<float>{1, 10}));
  EXPECT_THROW(model->prediction(input), MLModelError);
}

// Two functions of one folder share the state that either one makes.
TEST_F(MLModelFolderTest, MultifunctionFoldersOpenOneFunctionEach) {
  MLModelDescription d;
  d.stateDescriptionsByName["acc"] = MLStateDescription{"acc", {{1}, MLMultiArrayDataType::float32, {}}};
  // Makes one script per step size. add is captured by value because the returned lambda outlives
  // this call.
  const auto script = [](double add) {
    return [add](const MLFeatureProvider&, MLState* state) {
      auto acc = state->buffer("acc");
      acc->setNumber(0, acc->number(0) + add);
      auto out = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
      out->setNumber(0, acc->number(0));
      return std::map<std::string, MLFeatureValue>{{"acc", MLFeatureValue::multiArray(out)}};
    };
  };
  ScriptedBackend::registerScript("mf-add-one", script(1));
  ScriptedBackend::registerScript("mf-add-ten", script(10));
  ScriptedBackend::writeModelFolder(root_ / "Multi.mlmodelc", d, "mf-add-one",
                                    {{"one", "mf-add-one"}, {"ten", "mf-add-ten"}});
  auto one = MLModel::loadFunction(root_ / "Multi.mlmodelc", "one");
  auto ten = MLModel::loadFunction(root_ / "Multi.mlmodelc", "ten");
  // The state comes from ten but one uses it first: 0 + 1 = 1, then 1 + 10 = 11. With a separate
  // buffer per function, ten would return 10.
  auto state = ten->makeState();
  MLDictionaryFeatureProvider none({});
  one->prediction(none, *state);
  EXPECT_EQ(ten->prediction(none, *state)->featureValue("acc")->multiArrayValue()->toFloats(), (std::vector<float>{11}));
  EXPECT_THROW(MLModel::loadFunction(root_ / "Multi.mlmodelc", "missing"), MLModelError);
  EXPECT_THROW(MLModel::loadFunction(root_ / "Doubler.mlmodelc", "one"), MLModelError);
}

TEST(MLModelBackends, RegisteredBackendOpensTheFolder) {
  struct Constant final : MLModelBackend {
    std::map<std::string, MLFeatureValue> predict(const MLFeatureProvider&, MLState*) const override {
      return {{"v", MLFeatureValue::string("ok")}};
    }
  };
  fs::path seen;
  // The opener gets the parsed document along with the folder, so a key meant for the backend
  // alone, such as extra, reaches it.
  MLModel::registerBackend("constant-test", [&seen](MLModelSource& source) -> std::unique_ptr<MLModelBackend> {
    seen = source.folder;
    EXPECT_EQ(source.document.value("extra", ""), "kept");
    return std::make_unique<Constant>();
  });
  EXPECT_TRUE(MLModel::hasBackend("constant-test"));
  EXPECT_TRUE(MLModel::hasBackend("scripted"));
  // The process id keeps test processes running side by side out of each other's folders. There is
  // no fixture here, so the test removes the folder itself.
  auto folder = fs::temp_directory_path() / ("voxlet-ml-backend-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / kModelDocumentName) << R"({"backend": "constant-test", "extra": "kept"})";
  auto model = MLModel::load(folder);
  EXPECT_EQ(seen, folder);
  EXPECT_EQ(model->prediction(MLDictionaryFeatureProvider({}))->featureValue("v")->stringValue(), "ok");
  fs::remove_all(folder);
}

// An engine that is brought in only when a model first needs it stands in
// under its name, and on first use registers the real one and opens the
// model with it; later loads reach the real one directly.
TEST(MLModelBackends, AStandInReplacesItselfOnFirstUse) {
  struct Constant final : MLModelBackend {
    std::map<std::string, MLFeatureValue> predict(const MLFeatureProvider&, MLState*) const override {
      return {{"v", MLFeatureValue::string("real")}};
    }
  };
  int standIn = 0, real = 0;
  // A name nobody registered yields a value that tests false, so late-test must be unused up to
  // this point.
  EXPECT_FALSE(MLModel::backend("late-test"));
  // The first load raises standIn to 1 and, through the new registration, real to 1. The second
  // load goes straight to the real opener, so real ends at 2 and standIn stays at 1. This works
  // because a later registration replaces an earlier one of the same name.
  MLModel::registerBackend("late-test", [&](MLModelSource& source) -> std::unique_ptr<MLModelBackend> {
    ++standIn;
    MLModel::registerBackend("late-test", [&](MLModelSource&) -> std::unique_ptr<MLModelBackend> {
      ++real;
      return std::make_unique<Constant>();
    });
    return MLModel::backend("late-test")(source);
  });
  auto folder = fs::temp_directory_path() / ("voxlet-ml-late-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / kModelDocumentName) << R"({"backend": "late-test"})";
  for (int i = 0; i < 2; ++i) {
    auto model = MLModel::load(folder);
    EXPECT_EQ(model->prediction(MLDictionaryFeatureProvider({}))->featureValue("v")->stringValue(), "real");
  }
  EXPECT_EQ(standIn, 1);
  EXPECT_EQ(real, 2);
  fs::remove_all(folder);
}

}  // namespace ml_model_test
}  // namespace voxlet::ml
