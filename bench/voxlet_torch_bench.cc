// The fixed cost of one prediction through the TorchScript backend: a module
// that returns its input, and the Parakeet joint stand-in (two matrix-vector
// products), each on libtorch's deliberately small thread count.
#include <benchmark/benchmark.h>

#include "voxlet/ml/ml_model.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "build_paths.h"

namespace {

using namespace voxlet::ml;
const std::filesystem::path kFixtures = VOXLET_TORCH_FIXTURES;

// Registration, loading and the input are set up before the loop, so an iteration times a single
// prediction call and nothing of the module's load.
void BM_TorchIdentityPrediction(benchmark::State& state) {
  registerTorchScriptBackend();
  auto model = MLModel::load(kFixtures / "Identity.mlmodelc");
  // Four floats keep the payload tiny, so the figure is close to the bare overhead of a call.
  MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue::multiArray(MLMultiArray::make({4}, MLMultiArrayDataType::float32))}});
  for (auto _ : state) benchmark::DoNotOptimize(model->prediction(inputs));
  // Recorded beside the time because figures taken with different thread counts cannot be
  // compared.
  state.counters["threads"] = torchScriptThreadCount();
}
BENCHMARK(BM_TorchIdentityPrediction);

void BM_TorchJointStandInPrediction(benchmark::State& state) {
  registerTorchScriptBackend();
  auto model = MLModel::load(kFixtures / "standins/parakeet-v2/JointDecision.mlmodelc");
  MLDictionaryFeatureProvider inputs(
      {{"encoder_step", MLFeatureValue::multiArray(MLMultiArray::make({1, 1024, 1}, MLMultiArrayDataType::float32))},
       {"decoder_step", MLFeatureValue::multiArray(MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32))}});
  MLPredictionOptions options;
  // These three arrays, keyed by output name, are made once and offered to each prediction, so the
  // loop itself creates no output arrays. The identity benchmark passes no options.
  options.outputBackings = {{"token_id", MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)},
                            {"token_prob", MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32)},
                            {"duration", MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)}};
  for (auto _ : state) benchmark::DoNotOptimize(model->prediction(inputs, options));
}
BENCHMARK(BM_TorchJointStandInPrediction);

}  // namespace

BENCHMARK_MAIN();
