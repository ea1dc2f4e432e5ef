// Streaming diarizer figures. A chunk of the live configuration is 0.48 s of
// audio; its own work (mel frames, state update, timeline) must leave the
// model most of that. The model step here is a kernel that answers with
// prepared arrays, so what is measured is the diarizer and the runtime's
// fixed cost of one prediction (reported on its own as BM_ModelStepOnly).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "voxlet/diarizer/diarizer_timeline.h"
#include "voxlet/diarizer/sortformer/sortformer_diarizer.h"
#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using namespace voxlet::testing;

const SortformerConfig kConfig = SortformerConfig::balancedV2_1();

void registerFixedKernel() {
  static std::once_flag once;
  std::call_once(once, [] {
    ml::KernelRegistry::registerKernel("bench-fixed-sortformer", [](const ml::MLModelDescription& d, const json&) {
      const auto& predsShape = d.outputDescriptionsByName.at("speaker_preds_out").multiArrayConstraint->shape;
      const auto& embsShape = d.outputDescriptionsByName.at("chunk_pre_encoder_embs_out").multiArrayConstraint->shape;
      std::mt19937 rng(11);
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      std::vector<float> preds(static_cast<size_t>(predsShape[1] * predsShape[2]));
      for (size_t i = 0; i < preds.size(); ++i) preds[i] = unit(rng) < 0.7f ? unit(rng) * 0.3f : 0.5f + unit(rng) * 0.5f;
      std::vector<float> embs(static_cast<size_t>(embsShape[1] * embsShape[2]));
      for (auto& v : embs) v = unit(rng) - 0.5f;
      auto predsArray = arrayOf(predsShape, preds), embsArray = arrayOf(embsShape, embs);
      return ml::ScriptFunction([predsArray, embsArray](const ml::MLFeatureProvider& in, ml::MLState*) {
        const double mel = in.featureValue("chunk_lengths")->multiArrayValue()->number(0);
        auto length = ml::MLMultiArray::make({1}, ml::MLMultiArrayDataType::int32);
        length->setNumber(0, std::ceil(mel / 8));
        return std::map<std::string, ml::MLFeatureValue>{
            {"speaker_preds_out", ml::MLFeatureValue::multiArray(predsArray)},
            {"chunk_pre_encoder_embs_out", ml::MLFeatureValue::multiArray(embsArray)},
            {"chunk_pre_encoder_lengths_out", ml::MLFeatureValue::multiArray(length)}};
      });
    });
  });
}

SortformerModels fixedModels() {
  registerFixedKernel();
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("voxlet-diarizer-bench-" + std::to_string(::getpid())) / "Fixed.mlmodelc";
    writeModelFolder(f, streamingModelDocument(kConfig, "bench-fixed-sortformer", json::object()));
    return f;
  }();
  return SortformerModels(kConfig, ml::MLModel::load(folder), 0.0);
}

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(rng);
  return x;
}

// One live chunk: 7,680 new samples at 16 kHz through the whole road, in
// steady state (the speaker cache full, so every 24th chunk compresses it).
void BM_StreamingChunk(benchmark::State& state) {
  SortformerDiarizer diarizer(kConfig, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(fixedModels());
  const auto audio = noise(7680 * 64, 5);
  diarizer.process(std::span(audio).first(16680), std::nullopt);
  size_t at = 16680;
  for (int i = 0; i < 80; ++i) {  // fill the FIFO and the cache
    diarizer.process(std::span(audio).subspan(at % (audio.size() - 7680), 7680), std::nullopt);
    at += 7680;
  }
  for (auto _ : state) {
    auto update = diarizer.process(std::span(audio).subspan(at % (audio.size() - 7680), 7680), std::nullopt);
    benchmark::DoNotOptimize(update);
    at += 7680;
  }
  state.counters["cache"] = static_cast<double>(diarizer.state().spkcacheLength);
}
BENCHMARK(BM_StreamingChunk)->Unit(benchmark::kMicrosecond);

// The same chunk arriving as 48 kHz capture buffers (the resampler's share).
void BM_StreamingChunkFrom48kHzBuffers(benchmark::State& state) {
  SortformerDiarizer diarizer(kConfig, DiarizerTimelineConfig::sortformerDefault());
  diarizer.initialize(fixedModels());
  const auto audio = noise(4096 * 90, 6);
  size_t at = 0;
  for (int i = 0; i < 700; ++i, at += 4096) diarizer.process(std::span(audio).subspan(at % (audio.size() - 4096), 4096), 48000.0);
  // 0.48 s of capture is 23,040 samples: 5.625 buffers; time 45 buffers (8 chunks) per pass.
  for (auto _ : state) {
    for (int i = 0; i < 45; ++i, at += 4096)
      benchmark::DoNotOptimize(diarizer.process(std::span(audio).subspan(at % (audio.size() - 4096), 4096), 48000.0));
  }
  state.SetItemsProcessed(state.iterations() * 8);
  state.counters["per_chunk_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * 8,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamingChunkFrom48kHzBuffers)->Unit(benchmark::kMillisecond);

// The runtime's fixed cost of one model step with the prepared answer.
void BM_ModelStepOnly(benchmark::State& state) {
  auto models = fixedModels();
  std::vector<float> chunk(112 * 128, 0.1f), memory(188 * 512, 0.2f);
  for (auto _ : state)
    benchmark::DoNotOptimize(models.runMainModel(chunk, 112, memory, 188, memory, 188, kConfig));
}
BENCHMARK(BM_ModelStepOnly)->Unit(benchmark::kMicrosecond);

// A state update that overflows the cache and compresses it (the worst chunk).
void BM_StateUpdateWithCompression(benchmark::State& state) {
  SortformerStateUpdater updater(kConfig);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  SortformerStreamingState full(kConfig);
  full.spkcacheLength = 144 + 144 - 6;
  full.spkcache.assign(static_cast<size_t>(full.spkcacheLength * 512), 0.1f);
  full.fifoLength = 188;
  full.fifo.assign(188 * 512, 0.3f);
  full.fifoPreds = std::vector<float>(188 * 4);
  for (auto& v : *full.fifoPreds) v = unit(rng);
  std::vector<float> preds(static_cast<size_t>((full.spkcacheLength + 188 + 14) * 4));
  for (auto& v : preds) v = unit(rng);
  std::vector<float> embs(14 * 512, 0.5f);
  for (auto _ : state) {
    state.PauseTiming();
    SortformerStreamingState s = full;
    state.ResumeTiming();
    benchmark::DoNotOptimize(updater.streamingUpdate(s, embs, preds, 1, 7));
    if (s.spkcacheLength != 188) state.SkipWithError("no compression happened");
  }
}
BENCHMARK(BM_StateUpdateWithCompression)->Unit(benchmark::kMicrosecond);

// One chunk's timeline update after `hours` of stream: the cost must not grow.
void BM_TimelineChunkAfterHours(benchmark::State& state) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
  const int64_t chunks = state.range(0) * 3600 * 100 / 48;  // 0.48 s per chunk
  std::vector<float> finalized(24), tentative(28);
  auto fill = [&](int64_t k) {
    for (int64_t f = 0; f < 6; ++f)
      for (int64_t s = 0; s < 4; ++s)
        finalized[static_cast<size_t>(f * 4 + s)] = ((k * 6 + f) / (13 + 7 * s)) % 3 == 0 ? 0.9f : 0.1f;
    for (int64_t f = 0; f < 7; ++f)
      for (int64_t s = 0; s < 4; ++s) tentative[static_cast<size_t>(f * 4 + s)] = finalized[static_cast<size_t>((f % 6) * 4 + s)];
  };
  for (int64_t k = 0; k < chunks; ++k) {
    fill(k);
    timeline.addPredictions(finalized, tentative);
  }
  int64_t k = chunks;
  for (auto _ : state) {
    fill(k++);
    benchmark::DoNotOptimize(timeline.addPredictions(finalized, tentative));
  }
  state.counters["frames"] = static_cast<double>(timeline.numFinalizedFrames());
}
BENCHMARK(BM_TimelineChunkAfterHours)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace voxlet

BENCHMARK_MAIN();
