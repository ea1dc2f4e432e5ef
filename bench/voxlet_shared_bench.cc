// Figures for the speech foundation: mel features of an hour of 16 kHz audio
// on one core, converting an hour of 48 kHz stereo AAC to 16 kHz mono, and the
// peak memory growth of a disk-backed source over a two-hour recording.
//
// The audio files are made once with ffmpeg under $VOXLET_BENCH_DIR (default
// /tmp/voxlet-bench) and reused by later runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/audio_mel_spectrogram.h"
#include "voxlet/shared/audio_source_factory.h"
#include "voxlet/shared/system_info.h"

namespace {

namespace fs = std::filesystem;

fs::path benchDir() {
  const char* dir = std::getenv("VOXLET_BENCH_DIR");
  fs::path path = dir && *dir ? dir : "/tmp/voxlet-bench";
  fs::create_directories(path);
  return path;
}

// A one-hour 48 kHz stereo AAC recording (tones, a sweep and noise), and a
// two-hour one made by joining two copies without re-encoding.
fs::path hourFile() {
  fs::path file = benchDir() / "hour-48k-stereo.m4a";
  if (!fs::exists(file)) {
    std::string command =
        "ffmpeg -v error -y -f lavfi -i \"sine=frequency=220:sample_rate=48000:duration=3600\" -f lavfi -i "
        "\"anoisesrc=color=pink:sample_rate=48000:amplitude=0.05:duration=3600\" -filter_complex "
        "\"[0][1]amix=inputs=2,aformat=channel_layouts=stereo\" -c:a aac -b:a 96k -movflags +faststart " +
        file.string() + ".part.m4a && mv " + file.string() + ".part.m4a " + file.string();
    if (std::system(command.c_str()) != 0) return {};
  }
  return file;
}

fs::path twoHourFile() {
  fs::path file = benchDir() / "two-hours-48k-stereo.m4a";
  if (!fs::exists(file)) {
    fs::path hour = hourFile();
    if (hour.empty()) return {};
    fs::path list = benchDir() / "two-hours.txt";
    std::ofstream(list) << "file '" << hour.string() << "'\nfile '" << hour.string() << "'\n";
    std::string command = "ffmpeg -v error -y -f concat -safe 0 -i " + list.string() + " -c copy -movflags +faststart " +
                          file.string() + ".part.m4a && mv " + file.string() + ".part.m4a " + file.string();
    if (std::system(command.c_str()) != 0) return {};
  }
  return file;
}

void MelSpectrogramOfOneHour(benchmark::State& state) {
  // Ten minutes of speech-band content, run six times: an hour in 15-second chunks.
  const int rate = 16000;
  std::vector<float> audio(static_cast<size_t>(rate) * 600);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 0.05f);
  for (size_t i = 0; i < audio.size(); ++i)
    audio[i] = 0.3f * std::sin(2 * static_cast<float>(M_PI) * 220 * static_cast<float>(i % 16000) / rate) + noise(rng);
  voxlet::AudioMelSpectrogram mel(rate, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                  voxlet::AudioMelSpectrogram::LogFloorMode::additive, false);
  const size_t chunk = static_cast<size_t>(rate) * 15;
  for (auto _ : state) {
    float last = 0;
    for (int pass = 0; pass < 6; ++pass) {
      for (size_t at = 0; at < audio.size(); at += chunk) {
        auto result = mel.computeFlat(std::span<const float>(audio.data() + at, chunk), last);
        last = audio[at + chunk - 1];
        benchmark::DoNotOptimize(result.mel.data());
      }
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(MelSpectrogramOfOneHour)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void ConvertOneHourOfAac(benchmark::State& state) {
  fs::path file = hourFile();
  if (file.empty()) {
    state.SkipWithError("could not make the one-hour AAC file");
    return;
  }
  voxlet::AudioConverter converter;
  size_t samples = 0;
  for (auto _ : state) {
    auto result = converter.resampleAudioFile(file).samples;
    samples = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["x_realtime"] = benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ConvertOneHourOfAac)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void DiskBackedSourceOfTwoHours(benchmark::State& state) {
  fs::path file = twoHourFile();
  if (file.empty()) {
    state.SkipWithError("could not make the two-hour AAC file");
    return;
  }
  double growthMB = 0;
  int64_t samples = 0;
  for (auto _ : state) {
    // Reset the peak so earlier benchmarks' allocations do not count.
    std::ofstream("/proc/self/clear_refs") << "5";
    uint64_t before = voxlet::SystemInfo::currentResidentMemoryBytes().value_or(0);
    auto result = voxlet::AudioSourceFactory().makeDiskBackedSource(file, 16000);
    // Read a few windows, as a chunk processor would.
    std::vector<float> window(16000 * 15);
    for (int64_t at = 0; at < result.source.sampleCount(); at += result.source.sampleCount() / 8)
      result.source.copySamples(window.data(), at, static_cast<int64_t>(window.size()));
    uint64_t peak = voxlet::SystemInfo::peakResidentMemoryBytes().value_or(0);
    growthMB = static_cast<double>(peak - before) / (1024.0 * 1024.0);
    samples = result.source.sampleCount();
    result.source.cleanup();
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["VmHWM_growth_MB"] = growthMB;
  state.counters["x_realtime"] = benchmark::Counter(7200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DiskBackedSourceOfTwoHours)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
