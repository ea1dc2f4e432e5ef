/*
 * Tests kernel models through the path an engine uses: a model folder is written to disk, loaded
 * with MLModel::load and asked for predictions, whose outputs are compared with exact values. The
 * fixture writes the folders, and small helpers build feature entries and arrays. Registered
 * kernels and named recorders outlive a single test because both are process-wide, so a test that
 * counts recorded calls has to clear its recorder first.
 */
#include "voxlet/ml/kernel_backend.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voxlet/testing/audio_fixtures.h"

namespace voxlet::ml {
namespace kernel_backend_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds one entry for the document's "inputs" or "outputs" list.
json arrayFeature(const std::string& name, const std::string& type, std::vector<int64_t> shape) {
  return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

// Values go in by flat element index, whatever the shape, and are given as double for each data
// type.
MLMultiArrayPtr floats(std::vector<int64_t> shape, std::vector<double> values,
                       MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto a = MLMultiArray::make(std::move(shape), type);
  for (size_t i = 0; i < values.size(); ++i) a->setNumber(static_cast<int64_t>(i), values[i]);
  return a;
}

class KernelBackendTest : public ::testing::Test {
 protected:
  // Writes a compiled model folder for a kernel and loads it the way every engine does.
  MLModelPtr load(const std::string& kernel, json inputs, json outputs, json config = nullptr) {
    // The running count keeps folders apart when a test loads the same kernel twice, as in
    // sequence0 and sequence1.
    fs::path folder = root_ / (kernel + std::to_string(count_++) + ".mlmodelc");
    fs::create_directories(folder);
    json doc = {{"backend", "kernel"}, {"kernel", kernel}, {"inputs", inputs}, {"outputs", outputs}};
    // A null config leaves the key out altogether, so the kernel sees a document without
    // "kernelConfig".
    if (!config.is_null()) doc["kernelConfig"] = config;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load reads it.
    std::ofstream(folder / "metadata.json") << doc.dump(2);
    // Opening the stream creates the file, which stays empty.
    std::ofstream(folder / "coremldata.bin").flush();
    return MLModel::load(folder);
  }

  // The output must exist and hold an array, as neither is checked here.
  static std::vector<float> output(const MLFeatureProvider& p, const std::string& name) {
    return p.featureValue(name)->multiArrayValue()->toFloats();
  }

  // Must stay above root_, which is initialised from it; members are initialised in the order they
  // are declared.
  voxlet::testing::TempFolder folder_;
  const fs::path root_ = folder_.path();
  int count_ = 0;
};

TEST_F(KernelBackendTest, EchoCopiesInputsIntoDeclaredOutputTypes) {
  // Only half is mapped. Output a has no map entry and falls back to the input of the same name.
  auto model = load("echo", json::array({arrayFeature("a", "float32", {3}), arrayFeature("b", "float32", {2})}),
                    json::array({arrayFeature("a", "float32", {3}), arrayFeature("half", "float16", {2})}),
                    {{"map", {{"half", "b"}}}});
  auto a = floats({3}, {1, 2, 3});
  // Both numbers are exact in float16, so the converted output can be compared for equality.
  auto b = floats({2}, {0.5, -4});
  auto out = model->prediction(MLDictionaryFeatureProvider(
      {{"a", MLFeatureValue::multiArray(a)}, {"b", MLFeatureValue::multiArray(b)}}));
  EXPECT_EQ(output(*out, "a"), (std::vector<float>{1, 2, 3}));
  auto half = out->featureValue("half")->multiArrayValue();
  EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(half->toFloats(), (std::vector<float>{0.5f, -4.0f}));
  // An echo is a copy: changing the input afterwards leaves the output alone.
  EXPECT_NE(out->featureValue("a")->multiArrayValue(), a);
  a->setNumber(0, 99);
  EXPECT_EQ(output(*out, "a")[0], 1.0f);
}

TEST_F(KernelBackendTest, SequenceAnswersInOrderThenRepeatsOrCycles) {
  json inputs = json::array({arrayFeature("x", "float32", {1})});
  json outputs = json::array({arrayFeature("token", "int32", {1}), arrayFeature("probs", "float32", {2})});
  // The second step overrides the declared shape {2} of probs with {2, 1}; the first step leaves
  // it as declared.
  json steps = json::array({{{"token", {{"values", {7}}}}, {"probs", {{"values", {0.25, 0.75}}}}},
                            {{"token", {{"values", {8}}}}, {"probs", {{"values", {1, 0}}, {"shape", {2, 1}}}}}});
  MLDictionaryFeatureProvider in({{"x", MLFeatureValue::multiArray(floats({1}, {0}))}});

  auto last = load("sequence", inputs, outputs, {{"outputs", steps}});
  std::vector<float> tokens;
  // Four calls on two steps: the third and fourth stay on the final step and give 8 again.
  for (int i = 0; i < 4; ++i) tokens.push_back(output(*last->prediction(in), "token")[0]);
  EXPECT_EQ(tokens, (std::vector<float>{7, 8, 8, 8}));

  // A second load has its own counter, so this model starts at 7 although the first one has
  // already used up its steps.
  auto cycle = load("sequence", inputs, outputs, {{"outputs", steps}, {"repeat", "cycle"}});
  tokens.clear();
  std::vector<std::vector<int64_t>> shapes;
  for (int i = 0; i < 3; ++i) {
    auto out = cycle->prediction(in);
    tokens.push_back(output(*out, "token")[0]);
    shapes.push_back(out->featureValue("probs")->multiArrayValue()->shape());
  }
  EXPECT_EQ(tokens, (std::vector<float>{7, 8, 7}));
  EXPECT_EQ(shapes, (std::vector<std::vector<int64_t>>{{2}, {2, 1}, {2}}));
  // This is the fourth call, so it lands on the second step. The type comes from the declaration,
  // not from how the number is written in the script.
  EXPECT_EQ(cycle->prediction(in)->featureValue("token")->multiArrayValue()->dataType(), MLMultiArrayDataType::int32);
}

TEST_F(KernelBackendTest, RecorderKeepsCopiesOfInputsAndAnswersWithItsKernel) {
  auto recorder = InputRecorder::named("kernel-test-recorder");
  // The recorder lives as long as the process, so calls left from an earlier run of this test
  // would spoil the counts below.
  recorder->clear();
  // The echo kernel gets no map here and no input is called y, so it falls back to the only input,
  // x.
  auto model = load("recorder", json::array({arrayFeature("x", "float32", {2})}),
                    json::array({arrayFeature("y", "float32", {2})}),
                    {{"recorder", "kernel-test-recorder"}, {"kernel", "echo"}});
  auto x = floats({2}, {1, 2});
  MLDictionaryFeatureProvider in({{"x", MLFeatureValue::multiArray(x)}});
  EXPECT_EQ(output(*model->prediction(in), "y"), (std::vector<float>{1, 2}));
  x->setNumber(0, 5);  // the caller reuses its array, as engines do
  model->prediction(in);

  auto calls = recorder->calls();
  ASSERT_EQ(calls.size(), 2u);
  // Still 1 and 2 although the caller has since put 5 into the same array, which shows that the
  // recorder made a deep copy.
  EXPECT_EQ(calls[0].at("x").multiArrayValue()->toFloats(), (std::vector<float>{1, 2}));
  EXPECT_EQ(calls[1].at("x").multiArrayValue()->toFloats(), (std::vector<float>{5, 2}));

  // Without an answering kernel it gives zeros of the declared shape.
  auto zeros = load("recorder", json::array({arrayFeature("x", "float32", {2})}),
                    json::array({arrayFeature("z", "int32", {3, 2})}), {{"recorder", "kernel-test-recorder"}});
  auto z = zeros->prediction(in)->featureValue("z")->multiArrayValue();
  EXPECT_EQ(z->shape(), (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(z->toFloats(), std::vector<float>(6, 0.0f));
  // Both models name the same recorder, so the two echo calls and this one add up to 3.
  EXPECT_EQ(recorder->count(), 3u);
}

TEST_F(KernelBackendTest, RegisteredKernelIsFoundByName) {
  // The registration lasts beyond this test, so the name must not clash with one that another test
  // relies on.
  KernelRegistry::registerKernel("test.sum", [](const MLModelDescription& d, const json& config) -> ScriptFunction {
    double offset = config.value("offset", 0.0);
    // Runs while the model loads, since that is when the factory is called.
    EXPECT_TRUE(d.outputDescriptionsByName.count("sum"));
    // Captures only the offset by value; the description and config are references meant for the
    // factory call.
    return [offset](const MLFeatureProvider& in, MLState*) {
      auto x = in.featureValue("x")->multiArrayValue();
      double total = offset;
      for (int64_t i = 0; i < x->count(); ++i) total += x->number(i);
      return std::map<std::string, MLFeatureValue>{{"sum", MLFeatureValue::multiArray(floats({1}, {total}))}};
    };
  });
  EXPECT_TRUE(KernelRegistry::hasKernel("test.sum"));
  auto model = load("test.sum", json::array({arrayFeature("x", "float32", {3})}),
                    json::array({arrayFeature("sum", "float32", {1})}), {{"offset", 0.5}});
  auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::multiArray(floats({3}, {1, 2, 3}))}}));
  // 0.5 + 1 + 2 + 3 = 6.5, which float32 holds exactly.
  EXPECT_EQ(output(*out, "sum")[0], 6.5f);
}

TEST_F(KernelBackendTest, BadKernelDocumentsFailToLoad) {
  json x = json::array({arrayFeature("x", "float32", {2})});
  json y = json::array({arrayFeature("y", "float32", {2})});
  // Two inputs, neither named y, so echo without a map has no input of the same name and no single
  // one to fall back on.
  json two = json::array({arrayFeature("x", "float32", {2}), arrayFeature("w", "float32", {2})});
  struct Case {
    const char* what;
    std::string kernel;
    json inputs;
    json config;
    MLModelError::Kind kind;
  };
  // Each case is loaded with the single output y of two elements. The unknown name fails in the
  // registry with the generic kind, while the others are refused by a kernel factory with io. One
  // value for y is too few because its declared shape {2} needs two.
  const Case cases[] = {
      {"unknown kernel", "no.such.kernel", x, nullptr, MLModelError::Kind::generic},
      {"echo without a matching input", "echo", two, nullptr, MLModelError::Kind::io},
      {"echo mapped to a missing input", "echo", x, {{"map", {{"y", "q"}}}}, MLModelError::Kind::io},
      {"sequence without outputs", "sequence", x, {{"outputs", json::array()}}, MLModelError::Kind::io},
      {"sequence naming an undeclared output", "sequence", x,
       {{"outputs", {{{"q", {{"values", {1, 2}}}}}}}}, MLModelError::Kind::io},
      {"sequence with too few values", "sequence", x, {{"outputs", {{{"y", {{"values", {1}}}}}}}},
       MLModelError::Kind::io},
      {"sequence with a bad repeat", "sequence", x,
       {{"outputs", {{{"y", {{"values", {1, 2}}}}}}}, {"repeat", "forever"}}, MLModelError::Kind::io},
      {"recorder without a name", "recorder", x, {{"kernel", "zeros"}}, MLModelError::Kind::io},
  };
  for (const auto& c : cases) {
    // Adds the case's description to a failure message, since the cases share the same assertions.
    SCOPED_TRACE(c.what);
    try {
      load(c.kernel, c.inputs, y, c.config);
      // Reached only if the load did not throw. It records a failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "loaded";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
  // A kernel document without a kernel name is a malformed folder.
  fs::create_directories(root_ / "Bare.mlmodelc");
  std::ofstream(root_ / "Bare.mlmodelc" / "metadata.json") << json{{"backend", "kernel"}}.dump();
  try {
    MLModel::load(root_ / "Bare.mlmodelc");
    ADD_FAILURE() << "loaded";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.kind(), MLModelError::Kind::io);
  }
}

TEST_F(KernelBackendTest, SequenceHandsEachConcurrentCallOneEntry) {
  json values = json::array();
  // 64 steps match 4 threads times 16 predictions, so each step is due exactly once and the final
  // one is never repeated.
  for (int i = 0; i < 64; ++i) values.push_back({{"y", {{"values", {i}}}}});
  auto model = load("sequence", json::array({arrayFeature("x", "float32", {1})}),
                    json::array({arrayFeature("y", "int32", {1})}), {{"outputs", values}});
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread appends only to its own list, so the lists
  // need no lock.
  std::vector<std::vector<int>> seen(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      MLDictionaryFeatureProvider in({{"x", MLFeatureValue::multiArray(floats({1}, {0}))}});
      for (int i = 0; i < 16; ++i) seen[t].push_back(static_cast<int>(output(*model->prediction(in), "y")[0]));
    });
  // The lists may be read only after the threads have been joined.
  for (auto& t : threads) t.join();
  std::vector<int> all;
  for (auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  // Which thread gets which step is not fixed, so the results are sorted first. A step handed out
  // twice or skipped would then show up as a number out of place.
  std::sort(all.begin(), all.end());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(all[i], i);
}

}  // namespace kernel_backend_test
}  // namespace voxlet::ml
