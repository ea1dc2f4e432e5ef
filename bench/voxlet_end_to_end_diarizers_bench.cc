// End-to-end diarizer figures. The model step is a kernel that answers with
// prepared arrays (state outputs written in place, as the real runtime does),
// so what is measured is the diarizer's own work and the runtime's fixed cost
// of one prediction. Target: under 5 ms per chunk for each diarizer, and no
// growth with the length of the recording.
#include <benchmark/benchmark.h>

#include <cblas.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "voxlet/diarizer/lseend/lseend_diarizer.h"
#include "voxlet/diarizer/lseend/testing/lseend_test_support.h"
#include "voxlet/diarizer/nemotron3/nemotron3_diarizer.h"
#include "voxlet/diarizer/nemotron3/testing/nemotron3_test_support.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using namespace voxlet::testing;

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(rng);
  return x;
}

std::vector<float> speakerLike(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> x(n);
  for (auto& v : x) v = unit(rng) < 0.7f ? unit(rng) * 0.3f : 0.5f + unit(rng) * 0.5f;
  return x;
}

fs::path benchFolder() {
  static const fs::path f = fs::temp_directory_path() / ("voxlet-e2e-diarizer-bench-" + std::to_string(::getpid()));
  return f;
}

// --- LS-EEND ---

std::shared_ptr<LSEENDModel> fixedLSEENDModel(int64_t chunkSize) {
  static std::once_flag once;
  std::call_once(once, [] {
    ml::KernelRegistry::registerKernel("bench-fixed-lseend", [](const ml::MLModelDescription& d, const json&) {
      const auto shape = d.outputDescriptionsByName.at("probs").multiArrayConstraint->shape;
      auto probs = ml::MLMultiArray::make(shape, ml::MLMultiArrayDataType::float32);
      const auto values = speakerLike(static_cast<size_t>(probs->count()), 3);
      for (int64_t i = 0; i < probs->count(); ++i) probs->setNumber(i, values[static_cast<size_t>(i)]);
      return ml::ScriptFunction([probs](const ml::MLFeatureProvider& in, ml::MLState*) {
        std::map<std::string, ml::MLFeatureValue> out = {{"probs", ml::MLFeatureValue::multiArray(probs)}};
        for (const char* name : {"enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale"})
          out[std::string(name) + "_new"] = *in.featureValue(name);
        return out;
      });
    });
  });
  const LSEENDMetadata m = standInMetadata(chunkSize);
  const fs::path path = benchFolder() / ("lseend-" + std::to_string(chunkSize) + ".mlmodelc");
  if (!fs::exists(path)) writeLSEENDModelFolder(path, lseendModelDocument(m, m.toJson().dump(), "bench-fixed-lseend", json::object()));
  return std::make_shared<LSEENDModel>(path, ml::MLComputeUnits::cpuOnly);
}

// One model step of `range(0)` × 100 ms of 8 kHz audio through the whole road.
void BM_LSEENDChunk(benchmark::State& state) {
  const int64_t chunkSize = state.range(0);
  auto config = LSEENDDiarizer::defaultTimelineConfig();
  config.minFramesOff = 4;
  LSEENDDiarizer d(fixedLSEENDModel(chunkSize), config);
  const size_t step = static_cast<size_t>(800 * chunkSize);
  const auto audio = noise(step * 64 + 4096, 5);
  size_t at = 0;
  auto next = [&] {
    auto piece = std::span(audio).subspan(at % (audio.size() - step), step);
    at += step;
    return piece;
  };
  for (int i = 0; i < 40; ++i) d.process(next(), std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(d.process(next(), std::nullopt));
  state.counters["frames"] = static_cast<double>(d.numFramesProcessed());
}
BENCHMARK(BM_LSEENDChunk)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

// The same audio arriving as 48 kHz capture buffers (the stream converter's share).
void BM_LSEENDChunkFrom48kHzBuffers(benchmark::State& state) {
  LSEENDDiarizer d(fixedLSEENDModel(5));
  const auto audio = noise(4096 * 90, 6);
  size_t at = 0;
  for (int i = 0; i < 100; ++i, at += 4096) d.process(std::span(audio).subspan(at % (audio.size() - 4096), 4096), 48000.0);
  // 0.5 s of capture is 24,000 samples: time 47 buffers (about 8 chunks) per pass.
  for (auto _ : state)
    for (int i = 0; i < 47; ++i, at += 4096)
      benchmark::DoNotOptimize(d.process(std::span(audio).subspan(at % (audio.size() - 4096), 4096), 48000.0));
  state.counters["per_chunk_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * 47 * 4096 / 24000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LSEENDChunkFrom48kHzBuffers)->Unit(benchmark::kMillisecond);

// A 100 ms step after `range(0)` hours of results in the timeline: the cost must not grow.
void BM_LSEENDChunkAfterHours(benchmark::State& state) {
  LSEENDDiarizer d(fixedLSEENDModel(1));
  auto timeline = std::make_shared<DiarizerTimeline>(d.timelineConfig());
  const int64_t frames = state.range(0) * 36000;
  const auto block = speakerLike(4 * 600, 8);
  for (int64_t f = 0; f < frames; f += 600) timeline->addPredictions(block, {});
  d.setTimeline(timeline);
  const auto audio = noise(800 * 64 + 4096, 7);
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.process(std::span(audio).subspan(at % (audio.size() - 800), 800), std::nullopt));
    at += 800;
  }
  state.counters["frames"] = static_cast<double>(d.numFramesProcessed());
}
BENCHMARK(BM_LSEENDChunkAfterHours)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// --- Nemotron 3 ---

Nemotron3Models fixedNemotron3Models(const Nemotron3Config& config) {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* kernel : {"nemotron3-band-energy", "nemotron3-split-band-energy"}) {
      ml::KernelRegistry::registerKernel(kernel, [](const ml::MLModelDescription& d, const json&) {
        std::map<std::string, ml::MLFeatureValue> answer;
        for (const auto& [name, f] : d.outputDescriptionsByName) {
          const auto& shape = f.multiArrayConstraint->shape;
          int64_t count = 1;
          for (int64_t x : shape) count *= x;
          answer[name] = halfArray(shape, speakerLike(static_cast<size_t>(count), static_cast<unsigned>(name.size())));
        }
        return ml::ScriptFunction([answer](const ml::MLFeatureProvider&, ml::MLState*) { return answer; });
      });
    }
  });
  const fs::path dir = benchFolder() / config.modelFileName;
  if (!fs::exists(dir / config.modelFileName)) writeNemotron3Folder(dir, config, Nemotron3BandSettings{{{0, 8}}, 2, 3, 4});
  return Nemotron3Models::load(config, dir, ml::MLComputeUnits::cpuOnly);
}

// One chunk (core plus look-ahead arrived) through the whole road, in steady
// state: FIFO full and the speaker cache compressing whenever it overflows.
void BM_Nemotron3Chunk(benchmark::State& state, const char* preset) {
  const auto config = *Nemotron3Config::preset(preset);
  Nemotron3Diarizer d(config, fixedNemotron3Models(config));
  const size_t step = static_cast<size_t>(config.chunkLen * config.subsamplingFactor * 160);
  const auto audio = noise(step * 16 + 20000, 9);
  size_t at = 0;
  auto feed = [&] {
    d.appendAudio(std::span(audio).subspan(at % (audio.size() - step), step));
    at += step;
    return d.processBufferedAudio();
  };
  for (int i = 0; i < 120; ++i) feed();
  for (auto _ : state) benchmark::DoNotOptimize(feed());
  state.counters["cache"] = static_cast<double>(d.state().spkcacheLength);
}
BENCHMARK_CAPTURE(BM_Nemotron3Chunk, low, "low")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Nemotron3Chunk, fast, "fast")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Nemotron3Chunk, fast32_split, "fast32-split")->Unit(benchmark::kMicrosecond);

// A "low" chunk after `range(0)` minutes of stream: memory and cost stay flat.
void BM_Nemotron3ChunkAfterMinutes(benchmark::State& state) {
  const auto config = Nemotron3Config::low();
  Nemotron3Diarizer d(config, fixedNemotron3Models(config));
  const size_t step = 11520;  // 0.72 s
  const auto audio = noise(step * 16 + 20000, 10);
  size_t at = 0;
  auto feed = [&] {
    d.appendAudio(std::span(audio).subspan(at % (audio.size() - step), step));
    at += step;
    return d.processBufferedAudio();
  };
  const int64_t chunks = state.range(0) * 60 * 100 / 72;
  for (int64_t i = 0; i < chunks; ++i) feed();
  for (auto _ : state) benchmark::DoNotOptimize(feed());
  state.counters["retained_samples"] = static_cast<double>(d.frontend().retainedSamples());
}
BENCHMARK(BM_Nemotron3ChunkAfterMinutes)->Arg(0)->Arg(10)->Arg(60)->Unit(benchmark::kMicrosecond);

// A whole minute at once (the offline road), per chunk of "fast32".
void BM_Nemotron3WholeMinute(benchmark::State& state) {
  const auto config = Nemotron3Config::fast32();
  Nemotron3Diarizer d(config, fixedNemotron3Models(config));
  const auto audio = noise(16000 * 60, 11);
  for (auto _ : state) benchmark::DoNotOptimize(d.processComplete(audio));
  state.counters["chunks"] = static_cast<double>(d.lastProfile().chunkCount);
  state.counters["mel_ms"] = d.lastProfile().melSeconds * 1000;
  state.counters["update_ms"] = d.lastProfile().stateUpdateSeconds * 1000;
}
BENCHMARK(BM_Nemotron3WholeMinute)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace voxlet

// One OpenBLAS thread, as the TorchScript backend sets when it registers: the
// split graph's projection is small, and a pool per core only fights the
// other work of a loaded machine.
int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
