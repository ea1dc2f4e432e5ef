// The fixed cost of one prediction through the kernel backend: the runtime's
// input checks, the backend call and the output provider, around kernels that
// do (almost) nothing. Transducer decoding calls its joint model thousands of
// times per minute of audio, so this must stay in the microseconds.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "voxlet/ml/ml_model.h"

namespace {

namespace fs = std::filesystem;
using namespace voxlet::ml;
using nlohmann::json;

json arrayFeature(const std::string& name, const std::string& type, std::vector<int64_t> shape) {
  return {{"name", name}, {"dataType", type}, {"shape", shape}};
}

MLModelPtr loadKernel(const std::string& kernel, json inputs, json outputs) {
  static fs::path root = fs::temp_directory_path() / ("voxlet-ml-bench-" + std::to_string(::getpid()));
  fs::path folder = root / (kernel + ".mlmodelc");
  fs::create_directories(folder);
  json doc = {{"backend", "kernel"}, {"kernel", kernel}, {"inputs", inputs}, {"outputs", outputs}};
  std::ofstream(folder / "metadata.json") << doc.dump();
  auto model = MLModel::load(folder);
  fs::remove_all(folder);
  return model;
}

// A joint-shaped model (two step arrays in) whose kernel does nothing.
void BM_KernelNoopPrediction(benchmark::State& state) {
  auto model = loadKernel("noop",
                          json::array({arrayFeature("encoder_step", "float32", {1, 1024, 1}),
                                       arrayFeature("decoder_step", "float32", {1, 640, 1})}),
                          json::array());
  MLDictionaryFeatureProvider inputs(
      {{"encoder_step", MLFeatureValue::multiArray(MLMultiArray::make({1, 1024, 1}, MLMultiArrayDataType::float32))},
       {"decoder_step", MLFeatureValue::multiArray(MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32))}});
  for (auto _ : state) benchmark::DoNotOptimize(model->prediction(inputs));
}
BENCHMARK(BM_KernelNoopPrediction);

// The joint's three one-element outputs made by the kernel and written into backings.
void BM_KernelJointOutputsIntoBackings(benchmark::State& state) {
  auto model = loadKernel("zeros",
                          json::array({arrayFeature("encoder_step", "float32", {1, 1024, 1}),
                                       arrayFeature("decoder_step", "float32", {1, 640, 1})}),
                          json::array({arrayFeature("token_id", "int32", {1}), arrayFeature("token_prob", "float32", {1}),
                                       arrayFeature("duration", "int32", {1})}));
  MLDictionaryFeatureProvider inputs(
      {{"encoder_step", MLFeatureValue::multiArray(MLMultiArray::make({1, 1024, 1}, MLMultiArrayDataType::float32))},
       {"decoder_step", MLFeatureValue::multiArray(MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32))}});
  MLPredictionOptions options;
  options.outputBackings = {{"token_id", MLMultiArray::make({1}, MLMultiArrayDataType::int32)},
                            {"token_prob", MLMultiArray::make({1}, MLMultiArrayDataType::float32)},
                            {"duration", MLMultiArray::make({1}, MLMultiArrayDataType::int32)}};
  for (auto _ : state) benchmark::DoNotOptimize(model->prediction(inputs, options));
}
BENCHMARK(BM_KernelJointOutputsIntoBackings);

}  // namespace

BENCHMARK_MAIN();
