// Segment diarizer and speaker database figures.
//   BM_SegmentDiarizerPerSecond: a minute of audio through chunking,
//     segmentation decoding, mask building, waveform tiling, speaker
//     assignment and segment building, with models that answer fixed arrays
//     (kernel models of the published contracts), reported per second of
//     audio (target: under 2 ms).
//   BM_SpeakerSearch: findSpeaker among 10,000 stored speakers of 256 values
//     (target: under 1 ms); BM_AssignSpeaker the same with the update.
#include <benchmark/benchmark.h>

#include <random>

#include "voxlet/diarizer/clustering/speaker_manager.h"
#include "voxlet/diarizer/core/diarizer_manager.h"
#include "voxlet/diarizer/core/testing/segment_diarizer_test_support.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;

void BM_SegmentDiarizerPerSecond(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("voxlet-segment-bench-" + std::to_string(::getpid()));
  auto models = testing::toneDiarizerModels(dir, true);
  const std::vector<float> minute(60 * 16000, 0.1f);
  DiarizerManager diarizer;
  diarizer.initialize(models);
  for (auto _ : state) {
    auto result = diarizer.performCompleteDiarization(minute);
    benchmark::DoNotOptimize(result);
  }
  // Time per second of audio: the iteration's time divided by 60.
  state.counters["seconds_per_audio_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 60.0, benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
  fs::remove_all(dir);
}
BENCHMARK(BM_SegmentDiarizerPerSecond)->Unit(benchmark::kMillisecond);

SpeakerManager tenThousandSpeakers() {
  SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> e(256);
  for (int i = 0; i < 10000; ++i) {
    for (float& v : e) v = noise(rng);
    manager.upsertSpeaker(std::to_string(i + 1), std::nullopt, e, 2.0f, {}, 1, std::nullopt, std::nullopt, false);
  }
  return manager;
}

std::vector<float> query() {
  std::mt19937 rng(12);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> e(256);
  for (float& v : e) v = noise(rng);
  return e;
}

void BM_SpeakerSearch(benchmark::State& state) {
  const auto manager = tenThousandSpeakers();
  const auto q = query();
  for (auto _ : state) benchmark::DoNotOptimize(manager.findSpeaker(q, 2.0f));
}
BENCHMARK(BM_SpeakerSearch)->Unit(benchmark::kMicrosecond);

void BM_AssignSpeaker(benchmark::State& state) {
  auto manager = tenThousandSpeakers();
  const auto q = query();
  manager.assignSpeaker(q, 2.0f);
  for (auto _ : state) benchmark::DoNotOptimize(manager.assignSpeaker(q, 2.0f));
}
BENCHMARK(BM_AssignSpeaker)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace voxlet

BENCHMARK_MAIN();
