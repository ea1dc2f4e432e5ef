// Speed of the timing and sync helpers. Targets: one 4096-frame buffer of
// eight compressors, the automatic mix and microphone activity under 0.3 ms
// with no allocation; LTC decoding at least 1,000 times real time; the pop
// reader over 120 s at 48 kHz under 150 ms; one waveform match of 10 s over
// +-1 s under 20 ms; the camera delay solve of 8 cameras with 180 pops under
// 5 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "src/core/timing/auto_mixer.h"
#include "src/core/timing/channel_power.h"
#include "src/core/timing/compressor.h"
#include "src/core/timing/flash_detection.h"
#include "src/core/timing/ltc_decoder.h"
#include "src/core/timing/mic_activity_detector.h"
#include "src/core/timing/waveform_match.h"
#include "src/platform/audio/testing/audio_fixtures.h"
#include "src/pop_pattern/pop_reader.h"
#include "src/pop_pattern/pop_signal.h"

// Counts every allocation so the capture-buffer benchmark can show none.
// The replacements pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Relaxed order is enough, since this is only a count and no other data is published through it.
std::atomic<long> allocations{0};
}  // namespace

// Replaces the global operator for the whole program; the default array form calls it too, so
// vectors and arrays are counted alike. A size of zero asks malloc for one byte, because malloc(0)
// may return null while new must return a real pointer.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form needs its own replacement, so that whichever form is called, memory from malloc
// goes back through free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvel {
namespace {

// Speech-like: bursts of noise at varying level, some over the threshold.
std::vector<float> speechLike(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0, 1);
  std::vector<float> x(n);
  float level = 0.05f;
  for (std::size_t i = 0; i < n; ++i) {
    // The level is drawn anew every 2,400 samples, 50 ms at 48 kHz, and never falls below 0.01.
    if (i % 2400 == 0) level = 0.01f + 0.2f * std::fabs(d(rng));
    x[i] = std::clamp(level * d(rng), -1.0f, 1.0f);
  }
  return x;
}

void CaptureBuffer(benchmark::State& state) {
  constexpr std::size_t kFrames = 4096, kChannels = 8;
  std::vector<std::vector<float>> source(kChannels), work(kChannels);
  for (std::size_t c = 0; c < kChannels; ++c) {
    source[c] = speechLike(kFrames, static_cast<unsigned>(c + 1));
    // The buffers get their full size here. The spans made below point into them, so neither
    // source nor work may be resized afterwards.
    work[c].resize(kFrames);
  }
  std::vector<core::Compressor> compressors(kChannels);
  core::AutoMixer mixer;
  core::MicActivityDetector detector(0.01f, 2.0f, 0.25);
  std::vector<std::span<const float>> inputs;
  for (auto& s : source) inputs.emplace_back(s);
  std::vector<std::span<float>> channels;
  for (auto& w : work) channels.emplace_back(w);
  std::vector<float> mix;
  std::vector<std::optional<float>> levels(kChannels);
  std::vector<double> squares(kChannels);
  const auto settings = core::CompressorSettings::standard;
  mixer.mixInto(inputs, 48000, mix);  // sizes the lists once
  double t = 0;
  // Read after the set-up and the first mix, so only allocations made from the loop onwards are
  // counted.
  const long before = allocations.load();
  for (auto _ : state) {
    // The compressors write into these buffers in place, so each pass starts from the source
    // again; otherwise they would compress their own output. The copying is part of the measured
    // time.
    for (std::size_t c = 0; c < kChannels; ++c) std::copy(source[c].begin(), source[c].end(), work[c].begin());
    core::ChannelPower::sumsOfSquares(inputs, kFrames, squares);
    // The level is the root mean square: the channel's sum of squares over 4,096 frames, then the
    // square root.
    for (std::size_t c = 0; c < kChannels; ++c) levels[c] = static_cast<float>(std::sqrt(squares[c] / kFrames));
    core::Compressor::processChannels(compressors, channels, settings, 48000);
    mixer.mixInto(inputs, 48000, mix);
    benchmark::DoNotOptimize(detector.feed(levels, t, kFrames / 48000.0));
    t += kFrames / 48000.0;
    benchmark::DoNotOptimize(mix.data());
  }
  state.counters["allocs_per_buffer"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(CaptureBuffer)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void LTCDecoding(benchmark::State& state) {
  const auto x = platform::testing::timecodeFromTen(10 * 48000);
  for (auto _ : state) {
    // A new decoder for each pass starts without anything learned from the one before, so finding
    // the timecode is timed too.
    core::LTCDecoder d(48000);
    std::size_t frames = 0;
    for (std::size_t i = 0; i < x.size(); i += 4096) {
      // The last piece is cut to what is left, because a subspan past the end is undefined.
      frames += d.feed(std::span<const float>(x).subspan(i, std::min<std::size_t>(4096, x.size() - i))).size();
    }
    benchmark::DoNotOptimize(frames);
  }
  const double audioSeconds = static_cast<double>(x.size()) / 48000.0;
  // Seconds of timecode decoded per second of running, so the target of 1,000 reads directly from
  // the counter.
  state.counters["times_real_time"] =
      benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LTCDecoding)->Unit(benchmark::kMillisecond);

void PopReaderWindow(benchmark::State& state) {
  const auto upsi = pop::UPSI::random();
  const auto times = *upsi.popTimes();
  auto x = speechLike(120 * 48000, 9);
  // Speech is clamped to 1 when made, so after this it peaks at 0.3 and the pops are added on top.
  for (auto& v : x) v *= 0.3f;
  const auto p = pop::PopSignal::pop(48000);
  for (double t : times) {
    // The pattern starts 20 s into the two minutes, so a pop at 1.5 s lands at sample 1,032,000.
    // The last pop must still end before the buffer does.
    const auto at = static_cast<std::size_t>((20.0 + t) * 48000);
    for (std::size_t i = 0; i < p.size(); ++i) x[at + i] += 0.5f * p[i];
  }
  for (auto _ : state) {
    const auto onsets = pop::PopReader::onsets(x, 48000, 0);
    auto cook = pop::PopReader::readCook(onsets);
    // The pattern is random on each run, so the result is compared with the one written in; a fast
    // but wrong reading becomes an error.
    if (!cook || cook->upsi != upsi) state.SkipWithError("cook not read");
    benchmark::DoNotOptimize(cook);
  }
}
BENCHMARK(PopReaderWindow)->Unit(benchmark::kMillisecond);

void WaveformMatchWindow(benchmark::State& state) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(0, 1);
  std::vector<float> base(11000);
  float s = 0;
  // A running average ties each value to the one before, giving a smooth curve between 0 and 1
  // instead of plain noise.
  for (auto& v : base) v = s = 0.8f * s + 0.2f * d(rng);
  const std::vector<float> a(base.begin() + 500, base.begin() + 10500);
  // Both windows are cut from one curve, b starting 120 samples earlier, so a[i] equals b[i +
  // 120]. At 1,000 values a second that is 0.12 s, well inside the 1 s searched.
  const std::vector<float> b(base.begin() + 380, base.begin() + 10380);
  for (auto _ : state) benchmark::DoNotOptimize(core::WaveformMatch::lag(a, b, 1000, 1.0));
}
BENCHMARK(WaveformMatchWindow)->Unit(benchmark::kMillisecond);

void CameraDelaySolve(benchmark::State& state) {
  // A fixed pattern and a fixed seed give the same pops and jitter on every run.
  const auto pops = *pop::UPSI(0x12345678).popTimes();  // about 180 pops
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> jitter(-0.008, 0.008);
  std::vector<std::vector<double>> cameras(8);
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    // Camera c sees each pop 40 ms late plus 20 ms per index, so 40 to 180 ms over the eight, with
    // up to 8 ms of jitter either way.
    for (double p : pops) cameras[c].push_back(p + 0.04 + 0.02 * static_cast<double>(c) + jitter(rng));
  }
  for (auto _ : state) {
    // One pass solves all eight cameras, so the reported time is for the whole set.
    for (const auto& flashes : cameras) benchmark::DoNotOptimize(core::CameraDelay::solve(flashes, pops, 1.0 / 30));
  }
  state.counters["pops"] = static_cast<double>(pops.size());
}
BENCHMARK(CameraDelaySolve)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvel

BENCHMARK_MAIN();
