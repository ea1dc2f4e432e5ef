// Offline diarization figures for one hour of audio (1,800 windows of 10 s in
// 2 s steps, three local speakers each: about 5,400 embeddings of 256 values).
//   BM_ClusteringStageOneHour: AHC, VBx, assignment and reconstruction over
//     5,400 embeddings of eight speakers (target: under 5 s on one core).
//   BM_PipelineOneHourZeroCostModels: a whole hour through segmentation,
//     embedding extraction and clustering with models that answer fixed
//     arrays, so what is measured is the pipeline's own work (target: 10 s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <random>

#include "voxlet/diarizer/offline/offline_diarizer_manager.h"
#include "voxlet/diarizer/offline/testing/offline_diarizer_test_support.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using namespace voxlet::testing;

// 1,800 starts at 2 s steps span 3,600 s; the last window starts at 3,598 s.
constexpr int64_t kChunks = 1800;
constexpr int64_t kFrames = 589;

PreparedDiarization oneHourPrepared() {
  // The fixed seed gives the same embeddings on every run, so timings and speaker counts can be
  // compared.
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.15f);
  std::vector<std::vector<float>> voices(8, std::vector<float>(256));
  for (auto& v : voices) {
    // The voices spread with a deviation of 0.9 per value, six times the 0.15 noise added to each
    // embedding later, so the eight speakers form clearly separate clusters.
    for (float& x : v) x = noise(rng) * 6.0f;
  }
  PreparedDiarization prepared;
  auto& seg = prepared.segmentation;
  seg.numChunks = kChunks;
  seg.numFrames = kFrames;
  seg.numSpeakers = 3;
  seg.frameDuration = 10.0 / kFrames;
  for (int64_t c = 0; c < kChunks; ++c) {
    seg.chunkOffsets.push_back(2.0 * static_cast<double>(c));
    std::vector<std::vector<float>> weights(kFrames, std::vector<float>(3, 0.0f));
    // Integer division splits the window into thirds: frames 0 to 196 go to speaker 0, 197 to 392
    // to speaker 1 and the rest to speaker 2. Each frame has exactly one active speaker, so there
    // is no overlap.
    for (int64_t f = 0; f < kFrames; ++f) weights[static_cast<size_t>(f)][static_cast<size_t>(f * 3 / kFrames)] = 1.0f;
    seg.speakerWeights.push_back(std::move(weights));
    for (int64_t s = 0; s < 3; ++s) {
      TimedEmbedding e;
      e.chunkIndex = c;
      e.speakerIndex = s;
      // Follows the same thirds as the weights: speaker 1 of window 5 runs from 13.33 s to 16.67
      // s.
      e.startTime = seg.chunkOffsets.back() + static_cast<double>(s) * 10.0 / 3;
      e.endTime = e.startTime + 10.0 / 3;
      // The three voices shift by one every 20 windows. Window 45 uses voices 2, 3 and 4, and
      // window 150 wraps to 7, 0 and 1, so a local speaker index does not identify a voice across
      // the hour.
      const auto& voice = voices[static_cast<size_t>((c / 20 + s) % 8)];
      for (float x : voice) e.embedding256.push_back(x + noise(rng));
      // Taken from the noisy embedding, so that vectors of one voice stay close here too and no
      // PLDA model has to run.
      for (int64_t k = 0; k < 128; ++k) e.rho128.push_back(e.embedding256[static_cast<size_t>(k)] * 4.0);
      prepared.timedEmbeddings.push_back(std::move(e));
    }
  }
  return prepared;
}

void BM_ClusteringStageOneHour(benchmark::State& state) {
  // The filter answers false for each log type to keep log output out of the timing. The setting
  // is static and is not restored afterwards.
  AppLogger::setSystemLog(AppLogger::SystemLog{[](AppLogger::SystemLogType) { return false; }, nullptr});
  OfflineDiarizerManager manager;
  OfflineDiarizerModels models;
  // One value per rho dimension, so the length has to match the 128 values of rho128.
  models.pldaPsi.assign(128, 1.0);
  manager.initialize(models);
  const auto prepared = oneHourPrepared();
  size_t speakers = 0;
  for (auto _ : state) {
    auto result = manager.cluster(prepared);
    speakers = result.speakerDatabase ? result.speakerDatabase->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.counters["embeddings"] = static_cast<double>(prepared.timedEmbeddings.size());
  state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(BM_ClusteringStageOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PipelineOneHourZeroCostModels(benchmark::State& state) {
  AppLogger::setSystemLog(AppLogger::SystemLog{[](AppLogger::SystemLogType) { return false; }, nullptr});
  // The files written below refer to these kernels by name, so they are registered before the
  // models are loaded.
  registerFreeOfflineKernels();
  const fs::path folder = fs::temp_directory_path() / ("voxlet-offline-bench-" + std::to_string(::getpid()));
  for (const auto& [path, content] :
       offlineDiarizerFiles("offline-free-seg", {{"frames", kFrames}}, "offline-free-fbank", "offline-free-embed",
                            "offline-free-plda")) {
    // An ofstream does not create directories, so each parent has to exist first. The temporary
    // stream closes at the end of its statement, which puts the content on disk before loading.
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path) << content;
  }
  OfflineDiarizerModels models;
  models.segmentationModel = ml::MLModel::load(folder / "Segmentation.mlmodelc");
  models.fbankModel = ml::MLModel::load(folder / "FBank.mlmodelc");
  models.embeddingModel = ml::MLModel::load(folder / "Embedding.mlmodelc");
  models.pldaRhoModel = ml::MLModel::load(folder / "PldaRho.mlmodelc");
  models.pldaPsi = OfflineDiarizerModels::loadPLDAPsi(folder);
  OfflineDiarizerManager manager;
  manager.initialize(models);
  const std::vector<float> hour(static_cast<size_t>(3600 * 16000), 0.01f);
  for (auto _ : state) {
    auto result = manager.process(hour);
    benchmark::DoNotOptimize(result);
  }
  // Removed only after the last iteration, once nothing more is read from it.
  fs::remove_all(folder);
}
BENCHMARK(BM_PipelineOneHourZeroCostModels)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace voxlet

BENCHMARK_MAIN();
