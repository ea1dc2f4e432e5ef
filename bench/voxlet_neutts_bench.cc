// NeuTts engine costs that do not depend on the models (target: under 50 µs
// per generated token). The vocabulary is sized like the real model's: a
// 151,936-entry text vocabulary followed by the 65,536 speech codes.
//  - BM_SampleTopK: one draw of top-50 sampling with the end token held back.
//  - BM_EnginePerToken: the synthesizer's decode loop per generated token over
//    a stand-in decode model that answers at once with prepared half-precision
//    logits, so what is timed is the engine's part: reading the logits,
//    sampling, writing the step inputs and the runtime's call. Reported as
//    manual time per token of the decode loop (prefill, state seeding and the
//    codec are outside it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "voxlet/tts/neutts/neutts_synthesizer.h"
#include "voxlet/tts/testing/neutts_test_models.h"

namespace {

using namespace voxlet;
using namespace voxlet::tts;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

constexpr int64_t kVocabulary = 151936 + 65536;

std::vector<float> benchLogits() {
  std::vector<float> logits(static_cast<size_t>(kVocabulary));
  uint64_t h = 7;
  for (auto& v : logits) v = static_cast<float>((h = h * 6364136223846793005ULL + 1442695040888963407ULL) >> 40) * 1e-6f;
  logits[static_cast<size_t>(testing::kNeuEnd)] = -30;  // generation runs to the last cache position
  return logits;
}

void BM_SampleTopK(benchmark::State& state) {
  const auto logits = benchLogits();
  SplitMix64 rng{1};
  for (auto _ : state)
    benchmark::DoNotOptimize(NeuTtsSynthesizer::sampleTopK(logits, 50, 1.0f, testing::kNeuEnd, rng));
}
BENCHMARK(BM_SampleTopK)->Unit(benchmark::kMicrosecond);

void BM_EnginePerToken(benchmark::State& state) {
  const auto repo = std::filesystem::temp_directory_path() / ("neutts-bench-" + std::to_string(::getpid()));
  testing::writeNeuSpeakerFiles(repo);
  auto log = std::make_shared<testing::NeuDecodeLog>();
  auto models = testing::neuStandInModels(testing::NeuStandIn{}, log, repo);
  auto scripts = testing::neuStandInScripts(testing::NeuStandIn{}, log);
  auto prepared = MLMultiArray::make({1, 1, kVocabulary}, MLMultiArrayDataType::float16);
  const auto values = benchLogits();
  for (int64_t i = 0; i < kVocabulary; ++i) prepared->data<ml::Float16>()[i] = static_cast<ml::Float16>(values[static_cast<size_t>(i)]);
  scripts.decodeDescription.outputDescriptionsByName.clear();
  models.decode = std::make_shared<ml::MLModel>(
      scripts.decodeDescription, ml::MLModelConfiguration{},
      std::make_unique<ml::ScriptedBackend>([prepared](const ml::MLFeatureProvider&, ml::MLState*) {
        return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue::multiArray(prepared)}};
      }));
  const NeuTtsSynthesizer synthesizer(std::move(models));
  int64_t tokens = 0;
  for (auto _ : state) {
    const auto result = synthesizer.synthesize("hello", "emily", "neutral", 1.0f, 50, 42);
    state.SetIterationTime(result.decodeSeconds / result.generatedTokenCount);
    tokens += result.generatedTokenCount;
  }
  state.counters["tokens_per_call"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
  std::filesystem::remove_all(repo);
}
BENCHMARK(BM_EnginePerToken)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
