// Real-time factor of long-audio transcription (five minutes) with stand-in
// models of the real dimensions on libtorch, for one to four workers. Run it
// also with OMP_NUM_THREADS=1: chunk tasks start threads of their own, which
// otherwise take OpenMP's default team size in every prediction.
#include <benchmark/benchmark.h>

#include <cmath>

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "build_paths.h"

namespace {

using namespace voxlet;
const std::filesystem::path kFixtures = VOXLET_TORCH_FIXTURES;

void BM_ParakeetRealTimeFactor(benchmark::State& state) {
  ml::registerTorchScriptBackend();
  static AsrModels models = AsrModels::loadLocal(kFixtures / "standins/parakeet-v2", AsrModelVersion::v2);
  ASRConfig config;
  config.parallelChunkConcurrency = state.range(0);
  config.seamGapRepair = false;
  AsrManager manager(config, models);
  const int64_t seconds = 300;
  std::vector<float> audio(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  double processing = 0;
  for (auto _ : state) {
    TdtDecoderState s = TdtDecoderState::make(2);
    auto r = manager.transcribe(audio, s);
    processing += r.processingTime;
  }
  state.counters["rtfx"] = static_cast<double>(seconds) * static_cast<double>(state.iterations()) / processing;
}
BENCHMARK(BM_ParakeetRealTimeFactor)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
