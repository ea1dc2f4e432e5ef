// The Nemotron recognizers' own cost with models whose answers are prebuilt
// (every frame silent): time per chunk (mel features, encoder input, decode
// loop, bookkeeping) and the allocations of one decoder step beyond what the
// model runtime itself makes for a prediction.
//
// Targets: under 1 ms per 80 ms chunk; no allocation of our own per decoder step.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "voxlet/asr/nemotron/streaming_nemotron_asr_manager.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/nemotron/testing/nemotron_standins.h"
#include "voxlet/ml/ml_model.h"

// Counting replacement of the global allocator; the pairing with free() is
// deliberate and consistent.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using namespace voxlet;
using voxlet::testing::NemotronStandInOptions;

fs::path benchPath(const std::string& name) {
  return fs::temp_directory_path() / ("voxlet-nemotron-bench-" + std::to_string(::getpid())) / name;
}

// A fresh folder for a model set.
fs::path benchFolder(const std::string& name) {
  fs::remove_all(benchPath(name));
  return benchPath(name);
}

enum Path { bare = 0, fused = 1, speculative = 2 };

NemotronStandInOptions freeOptions(int64_t chunkMelFrames, Path path, std::optional<int64_t> frames = std::nullopt) {
  NemotronStandInOptions o;
  o.free = true;
  o.chunkMelFrames = chunkMelFrames;
  o.freeEncoderFrames = frames;
  if (path == fused) o.decoder = o.joint = false, o.decoderJoint = true;
  if (path == speculative) o.jointBatched = o.projection = true, o.batchedK = 4;
  return o;
}

std::unique_ptr<StreamingNemotronMultilingualAsrManager> multilingual(const NemotronStandInOptions& o,
                                                                      const std::string& name) {
  const fs::path folder = benchFolder(name);
  voxlet::testing::writeNemotronMultilingualStandIn(folder, o);
  auto r = std::make_unique<StreamingNemotronMultilingualAsrManager>();
  r->loadModels(folder);
  return r;
}

// One multilingual chunk per iteration; argument 0: mel frames per chunk
// (8 = 80 ms), argument 1: the decode path.
void BM_MultilingualChunk(benchmark::State& state) {
  const int64_t melFrames = state.range(0);
  const auto path = static_cast<Path>(state.range(1));
  NemotronMultilingualSettings::setProcessSettingsForTesting(NemotronMultilingualSettings{0, 2, 0.0025f, false, false});
  auto r = multilingual(freeOptions(melFrames, path), "chunk");
  const std::vector<float> chunk(static_cast<size_t>(melFrames * 160), 0.0f);
  for (int i = 0; i < 20; ++i) r->process(chunk);
  long allocations = 0;
  for (auto _ : state) {
    const long before = gAllocations.load();
    r->process(chunk);
    allocations += gAllocations.load() - before;
  }
  const double chunks = static_cast<double>(state.iterations());
  state.counters["us_per_80ms"] = benchmark::Counter(chunks * static_cast<double>(melFrames) / 8.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_chunk"] = static_cast<double>(allocations) / chunks;
  NemotronMultilingualSettings::setProcessSettingsForTesting(std::nullopt);
}
BENCHMARK(BM_MultilingualChunk)
    ->ArgsProduct({{8, 112}, {bare, fused, speculative}})
    ->ArgNames({"mel_frames", "path"})
    ->Unit(benchmark::kMicrosecond);

// Allocations of the runtime for one prediction of a prebuilt step model.
double runtimeAllocationsPerPrediction(const ml::MLModel& model, const ml::MLFeatureProvider& inputs,
                                       const ml::MLPredictionOptions& options) {
  const int n = 200;
  const long before = gAllocations.load();
  for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(model.prediction(inputs, options));
  return static_cast<double>(gAllocations.load() - before) / n;
}

// The runtime's allocations for the predictions of one blank step of a set's
// step models (the fused model, or the prediction network and the joint),
// with the preallocated outputs the multilingual recognizer gives them
// (`backed`) or without (the English recognizer).
double runtimeAllocationsPerStep(const fs::path& folder, bool fusedModel, bool backed) {
  auto value = [](std::vector<int64_t> shape, ml::MLMultiArrayDataType type) {
    return ml::MLFeatureValue::multiArray(ml::MLMultiArray::make(std::move(shape), type));
  };
  using DT = ml::MLMultiArrayDataType;
  const auto state8 = value({2, 1, 8}, DT::float32);
  const ml::MLDictionaryFeatureProvider inputs({{"token", value({1, 1}, DT::int32)},
                                                {"token_length", value({1}, DT::int32)},
                                                {"h_in", state8},
                                                {"c_in", state8},
                                                {"encoder", value({1, 4, 1}, DT::float32)},
                                                {"decoder", value({1, 640, 1}, DT::float32)}});
  double perStep = 0;
  for (const char* stem : fusedModel ? std::vector<const char*>{"decoder_joint"}
                                     : std::vector<const char*>{"decoder", "joint"}) {
    auto model = ml::MLModel::load(folder / (std::string(stem) + ".mlmodelc"));
    const auto options = backed ? StreamingNemotronMultilingualAsrManager::makePredictionOptions(model) : std::nullopt;
    perStep += runtimeAllocationsPerPrediction(*model, inputs, options.value_or(ml::MLPredictionOptions{}));
  }
  return perStep;
}

// Runs a stream of 1 and one of 401 blank frames per chunk, one chunk each per
// iteration: their difference is 400 decoder steps, of which the runtime's
// predictions account for `runtimePerStep` allocations each.
template <class Few, class Many>
void reportOwnAllocationsPerStep(benchmark::State& state, Few few, Many many, double runtimePerStep) {
  double own = 0;
  for (auto _ : state) {
    long before = gAllocations.load();
    few();
    const long a = gAllocations.load() - before;
    before = gAllocations.load();
    many();
    own += static_cast<double>(gAllocations.load() - before - a) / 400.0 - runtimePerStep;
  }
  state.counters["own_allocs_per_step"] = own / static_cast<double>(state.iterations());
  state.counters["runtime_allocs_per_step"] = runtimePerStep;
}

// The decode loop's own allocations per step: two 80 ms streams whose encoder
// gives 1 and 401 silent frames per chunk differ only in 400 blank decoder
// steps; what the runtime allocates for their predictions is taken off.
void BM_MultilingualAllocationsPerStep(benchmark::State& state) {
  const auto path = static_cast<Path>(state.range(0));
  NemotronMultilingualSettings::setProcessSettingsForTesting(NemotronMultilingualSettings{0, 2, 0.0025f, false, false});
  auto few = multilingual(freeOptions(8, path, 1), "few");
  auto many = multilingual(freeOptions(8, path, 401), "many");
  const std::vector<float> chunk(1280, 0.0f);
  for (int i = 0; i < 5; ++i) few->process(chunk), many->process(chunk);

  // The runtime's share: one decoder and one joint prediction (bare), or one
  // fused prediction, per blank step.
  const double runtimePerStep = runtimeAllocationsPerStep(benchPath("many"), path == fused, true);

  reportOwnAllocationsPerStep(state, [&] { few->process(chunk); }, [&] { many->process(chunk); }, runtimePerStep);
  NemotronMultilingualSettings::setProcessSettingsForTesting(std::nullopt);
}
BENCHMARK(BM_MultilingualAllocationsPerStep)->Arg(bare)->Arg(fused)->ArgName("path")->Unit(benchmark::kMillisecond);

// The same for the English recognizer's decode loop (prediction network and
// joint, or the fused model).
void BM_EnglishAllocationsPerStep(benchmark::State& state) {
  const bool fusedModel = state.range(0) == fused;
  auto english = [&](int64_t frames, const std::string& name) {
    NemotronStandInOptions o = freeOptions(8, bare, frames);
    o.decoderJoint = fusedModel;
    const fs::path folder = benchFolder(name);
    voxlet::testing::writeNemotronEnglishStandIn(folder, o);
    auto r = std::make_unique<StreamingNemotronAsrManager>();
    r->loadModels(folder);
    return r;
  };
  auto few = english(1, "english-few");
  auto many = english(401, "english-many");
  AudioPCMBuffer chunk(AudioFormat::monoFloat(16000), 1280);
  chunk.setFrameLength(1280);
  for (int i = 0; i < 5; ++i) few->process(chunk), many->process(chunk);
  const double runtimePerStep = runtimeAllocationsPerStep(benchPath("english-many"), fusedModel, false);
  reportOwnAllocationsPerStep(state, [&] { few->process(chunk); }, [&] { many->process(chunk); }, runtimePerStep);
}
BENCHMARK(BM_EnglishAllocationsPerStep)->Arg(bare)->Arg(fused)->ArgName("path")->Unit(benchmark::kMillisecond);

// The English recognizer, one chunk of its own geometry per iteration.
void BM_EnglishChunk(benchmark::State& state) {
  const int64_t melFrames = state.range(0);
  NemotronStandInOptions o = freeOptions(melFrames, bare);
  const fs::path folder = benchFolder("english");
  voxlet::testing::writeNemotronEnglishStandIn(folder, o);
  StreamingNemotronAsrManager r;
  r.loadModels(folder);
  AudioPCMBuffer buffer(AudioFormat::monoFloat(16000), static_cast<uint32_t>(melFrames * 160));
  buffer.setFrameLength(buffer.frameCapacity());
  long allocations = 0;
  for (auto _ : state) {
    const long before = gAllocations.load();
    r.process(buffer);
    allocations += gAllocations.load() - before;
  }
  const double chunks = static_cast<double>(state.iterations());
  state.counters["us_per_80ms"] = benchmark::Counter(chunks * static_cast<double>(melFrames) / 8.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_chunk"] = static_cast<double>(allocations) / chunks;
}
BENCHMARK(BM_EnglishChunk)->Arg(56)->Arg(112)->ArgName("mel_frames")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(benchPath(""));
  return 0;
}
