// Silero voice activity detection on its real weights, one thread (libtorch's
// intra-op pool is kept to one unless VOXLET_TORCH_THREADS says otherwise):
// one hour of audio through VadManager::processAudioSamples, reported as a
// real-time factor ("rtfx", target at least 200) and the cost of one
// 4096-sample chunk ("us_per_chunk"). The audio alternates speech-like bursts
// and quiet so that the network's work is typical.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/vad/vad_manager.h"
#include "build_paths.h"

namespace {

using namespace voxlet;
const std::filesystem::path kModel =
    std::filesystem::path(VOXLET_VAD_MODELS) / "silero-vad" / VadManager::modelFileName;

std::vector<float> hourOfAudio() {
  const size_t n = 3600u * 16000u;
  std::vector<float> audio(n);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const bool burst = std::fmod(t, 5.0) < 3.0;
    const double voice = burst ? 0.2 * std::sin(2 * M_PI * 140 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) : 0.0;
    audio[i] = static_cast<float>(voice) + noise(rng);
  }
  return audio;
}

void BM_SileroHourOnOneCore(benchmark::State& state) {
  if (!std::filesystem::exists(kModel / "model.pt")) {
    state.SkipWithError(("Silero VAD model missing: " + kModel.string() + " (scripts/install-deps fetches it)").c_str());
    return;
  }
  ml::registerTorchScriptBackend();
  VadManager vad(VadConfig{}, ml::MLModel::load(kModel));
  static const std::vector<float> audio = hourOfAudio();
  double seconds = 0;
  size_t chunks = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto results = vad.processAudioSamples(audio);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    chunks += results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["rtfx"] = 3600.0 * static_cast<double>(state.iterations()) / seconds;
  state.counters["us_per_chunk"] = seconds * 1e6 / static_cast<double>(chunks);
}
BENCHMARK(BM_SileroHourOnOneCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
