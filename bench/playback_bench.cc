// Speed of past-session streaming.
//
//   OpusEncode: a stream's sound (48 kHz mono, in 20 ms blocks) through the
//     past-audio encoder on one thread; "xRealTime" is seconds of sound per
//     second of CPU (target: 50 or more).
//   StretchedSound: a session's sound read and stretched to 1.5×; seconds
//     of output per second of CPU (no target; a stream needs 1).
//   SeekToPlaying: a viewer streaming a session over loopback seeks while
//     playing; the time from the seek until the viewer hears sound of the
//     new place (target: median under 300 ms). Seeks are 0.7 s apart, past
//     the host's half-second spacing of controls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

extern "C" {
#include <libavutil/log.h>
}

#include "src/capture/playback/past_audio_codec.h"
#include "src/capture/playback/past_readers.h"
#include "src/capture/playback/testing/loopback_room.h"

namespace corvel::capture {
namespace {

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void OpusEncode(benchmark::State& state) {
  const auto sound = testing::lowNoise(48'000 * 10, 0.15f);
  double audio = 0, cpu = 0;
  for (auto _ : state) {
    PastAudioEncoder encoder(core::PastAudioFormat::opus);
    const double start = cpuSeconds();
    std::size_t packets = 0;
    for (std::size_t at = 0; at + 960 <= sound.size(); at += 960) {
      packets += encoder.encode(std::vector<float>(sound.begin() + static_cast<std::ptrdiff_t>(at),
                                                   sound.begin() + static_cast<std::ptrdiff_t>(at + 960)))
                     .size();
    }
    cpu += cpuSeconds() - start;
    audio += static_cast<double>(sound.size()) / 48'000;
    benchmark::DoNotOptimize(packets);
  }
  state.counters["xRealTime"] = audio / cpu;
}
BENCHMARK(OpusEncode)->Unit(benchmark::kMillisecond);

// Sound read and stretched to 1.5× (Rubber Band's finer engine), per second of CPU.
void StretchedSound(benchmark::State& state) {
  core::testing::TempFolder temp;
  const auto file = temp.path / "audio.m4a";
  testing::writeAudio(file, testing::tones(48'000 * 10, 0.2f));
  double out = 0, cpu = 0;
  for (auto _ : state) {
    PastAudioReader reader(file, 0, 1.5);
    const double start = cpuSeconds();
    while (auto block = reader.read(960)) out += 960.0 / 48'000;
    cpu += cpuSeconds() - start;
  }
  state.counters["xRealTime"] = out / cpu;
}
BENCHMARK(StretchedSound)->Unit(benchmark::kMillisecond);

void SeekToPlaying(benchmark::State& state) {
  av_log_set_level(AV_LOG_ERROR);
  testing::LoopbackRoom room;
  testing::writeSession(room.sessions, "long", 60, true);
  if (!room.start()) {
    state.SkipWithError("the viewer was not admitted");
    return;
  }
  room.viewer->streamRoomSession(room.entry("long"));
  room.pump([&] { return room.viewer->streaming() && room.viewer->streaming()->state().has_value(); });
  room.viewer->streamToggle();
  room.waitState([](const core::PlayState& s) { return s.playing; });
  std::vector<double> times;
  double place = 5;
  for (auto _ : state) {
    room.pump([] { return false; }, 0.7);
    const auto generation = room.sound->generations();
    const auto start = std::chrono::steady_clock::now();
    room.viewer->streamSeek(place);
    const bool heard = room.pump([&] { return room.sound->generations() > generation && !room.sound->latest().empty(); }, 10);
    if (!heard) {
      state.SkipWithError("no sound after a seek");
      return;
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    place = place > 40 ? 5 : place + 3.7;
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2] * 1000;
  state.counters["p90_ms"] = times[times.size() * 9 / 10] * 1000;
}
BENCHMARK(SeekToPlaying)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvel::capture

BENCHMARK_MAIN();
