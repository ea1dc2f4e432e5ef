// Speed of the recording road. Targets: encoding the programme and eight
// microphone files at 48 kHz at least 20 times real time on one core (the
// "x realtime" counter); the capture core's work for one 4096-frame buffer
// of eight channels with compression and the automatic mix under 0.3 ms;
// the level envelope of a one-hour programme file under 2 s (the hour file is
// made once, in the temporary folder, on the first run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "src/capture/audio_file_reader.h"
#include "src/capture/audio_input.h"
#include "src/platform/media/aac_file_writer.h"

namespace corvel {
namespace {

// Speech-like signal: bursts of harmonics and noise with pauses.
std::vector<float> speechLike(std::size_t frames, unsigned seed) {
  // A fixed seed gives the same signal on every run, so timings can be compared.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> out(frames);
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000;
    // The pattern repeats 1.7 times a second and sounds for 0.7 of each turn: about 0.41 s of
    // voice, then 0.18 s of pause. The seed shifts it by a tenth of a turn, so channels do not
    // pause together.
    const bool voiced = std::fmod(t * 1.7 + seed * 0.1, 1.0) < 0.7;
    const double pitch = 120 + 40 * std::sin(t * 3 + seed);
    // The pitch glides between 80 and 160 Hz, so the phase is summed sample by sample; computing
    // it from the time alone would distort the glide.
    phase += 2 * M_PI * pitch / 48000;
    double v = 0;
    if (voiced) {
      // Eight harmonics at 0.3/h add up to at most about 0.82, and the noise adds 0.05, so the
      // signal stays below full scale.
      for (int h = 1; h <= 8; ++h) v += 0.3 / h * std::sin(phase * h);
    }
    out[i] = static_cast<float>(v) + noise(random);
  }
  return out;
}

// Prefers the memory-backed folder where there is one, so that disk speed does not blur the
// encoder's time.
std::filesystem::path scratch() {
  const std::filesystem::path shm = "/dev/shm";
  return std::filesystem::exists(shm) ? shm : std::filesystem::temp_directory_path();
}

void BM_EncodeProgrammeAndEightMics(benchmark::State& state) {
  constexpr double kSeconds = 20;
  const auto frames = static_cast<std::size_t>(kSeconds * 48000);
  std::vector<std::vector<float>> signals;
  // Signal 0 is the programme and 1 to 8 are the microphones, in the same order as the writers
  // below, which share the index.
  for (unsigned i = 0; i < 9; ++i) signals.push_back(speechLike(frames, i));
  const auto folder = scratch() / "corvel-bench-encode";
  std::filesystem::create_directories(folder);
  for (auto _ : state) {
    // The writers are made and closed inside the timed loop, so opening and finishing nine files
    // counts as part of the encoding.
    std::vector<std::unique_ptr<platform::AacFileWriter>> writers;
    writers.push_back(std::make_unique<platform::AacFileWriter>(folder / "audio.m4a", 48000, 1, 96000));
    for (int m = 1; m <= 8; ++m) {
      writers.push_back(std::make_unique<platform::AacFileWriter>(folder / ("mic-" + std::to_string(m) + ".m4a"), 48000, 1, 128000));
    }
    // Only whole blocks are written: 960,000 frames give 234 blocks, and the last 1,536 frames are
    // left out.
    for (std::size_t at = 0; at + 4096 <= frames; at += 4096) {
      for (std::size_t w = 0; w < writers.size(); ++w) {
        const float* p = signals[w].data() + at;
        writers[w]->write(std::span<const float* const>(&p, 1), 4096);
      }
    }
    for (auto& w : writers) w->close();
  }
  // The rate divides the seconds of sound by the wall time: two passes are 40 s of sound, so 2 s
  // of work shows as 20.
  state.counters["x realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EncodeProgrammeAndEightMics)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CaptureBufferEightChannels(benchmark::State& state) {
  capture::AudioInput input;
  input.setCompressor(core::CompressorSettings::standard);
  input.setMixChannels(std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7});
  // Every callback adds a value to this sum, and DoNotOptimize reads it after the loop, so the
  // delivered audio counts as used.
  float sink = 0;
  input.onBuffer = [&](const voxlet::AudioPCMBuffer& b) { sink += b.floatChannel(0)[0]; };
  input.onTranscriptBuffer = [&](const voxlet::AudioPCMBuffer& b) { sink += b.floatChannel(0)[1]; };
  input.onHostAudio = [&](std::span<const float> s, double, double) { sink += s[2]; };
  input.onRawHostAudio = [&](std::span<const float> s, double, double) { sink += s[3]; };
  input.onRawChannelAudio = [&](std::span<const std::span<const float>> c, double, double) { sink += c[0][4]; };
  input.onChannelLevels = [&](std::span<const float> l, double, double) { sink += l[0]; };
  voxlet::AudioPCMBuffer buffer(voxlet::AudioFormat{voxlet::CommonFormat::pcmFloat32, 48000, 8, false}, 4096);
  buffer.setFrameLength(4096);
  for (std::uint32_t c = 0; c < 8; ++c) {
    const auto signal = speechLike(4096, c);
    std::copy(signal.begin(), signal.end(), buffer.floatChannel(c));
  }
  double host = 1000;
  for (auto _ : state) {
    input.process(buffer, host);
    // The host time moves on by the buffer's own length, about 85.3 ms, so the input sees one
    // unbroken stream.
    host += 4096 / 48000.0;
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_CaptureBufferEightChannels)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeOfAnHour(benchmark::State& state) {
  const auto hour = std::filesystem::temp_directory_path() / "corvel-bench-hour.m4a";
  if (!std::filesystem::exists(hour)) {
    // The file is written under another name and renamed only once closed. An interrupted run
    // therefore leaves nothing under the name checked above, and the next run builds it again.
    const auto building = hour.parent_path() / "corvel-bench-hour-building.m4a";
    platform::AacFileWriter writer(building, 48000, 1, 96000);
    const auto minute = speechLike(48000 * 60, 3);
    for (int m = 0; m < 60; ++m) {
      // A minute is 2,880,000 frames, exactly 600 blocks of 4,800, so no block reads past the end.
      // Another block size must divide the minute as well.
      for (std::size_t at = 0; at < minute.size(); at += 4800) {
        const float* p = minute.data() + at;
        writer.write(std::span<const float* const>(&p, 1), 4800);
      }
    }
    writer.close();
    std::filesystem::rename(building, hour);
  }
  std::size_t values = 0;
  for (auto _ : state) values = capture::AudioFileReader::envelope(hour).size();
  state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_EnvelopeOfAnHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace corvel

BENCHMARK_MAIN();
