// Speed of the video road. Targets: recording 1080p30 camera tiles (four
// 960 × 540 tiles, 3840 × 540) from a 1080p multiview at least 1.5 times real
// time on two cores (the "x realtime" counter; run under `taskset -c 0,1`),
// so a live recording never falls behind (argument 0: H.264, the recording's
// codec; 1: HEVC through libx265 at the same preset, for comparison); sync from the cook over a one-hour
// session under 30 s, with the pattern in the last minute (the worst case:
// every window is read). The hour of sound is made once, in the temporary
// folder, on the first run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "src/capture/cook_sync.h"
#include "src/capture/video_capture.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/media/aac_file_writer.h"
#include "src/platform/video/testing/video_fixtures.h"
#include "src/pop_pattern/pop_signal.h"

namespace corvel {
namespace {

// A 1080p multiview of four moving, textured cameras: frame `k` of a cycle of `count`.
std::vector<platform::VideoFrame> multiviewFrames(int count) {
  std::vector<platform::VideoFrame> frames;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> grain(0, 24);
  for (int k = 0; k < count; ++k) {
    std::uint8_t* p = nullptr;
    auto frame = platform::VideoFrame::allocate(1920, 1080, &p);
    for (int y = 0; y < 1080; ++y) {
      for (int x = 0; x < 1920; ++x) {
        const int camera = (y >= 540) * 2 + (x >= 960);
        const int shade = ((x + 3 * k) / 8 + (y + 2 * k) / 8 + camera * 40) % 160;
        std::uint8_t* px = p + (static_cast<std::ptrdiff_t>(y) * 1920 + x) * 4;
        px[0] = static_cast<std::uint8_t>(40 + shade + grain(random));
        px[1] = static_cast<std::uint8_t>(60 + (shade * 3) % 150 + grain(random));
        px[2] = static_cast<std::uint8_t>(50 + camera * 30 + grain(random));
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

void BM_Record1080pTiles(benchmark::State& state) {
  const auto frames = multiviewFrames(30);
  const capture::VideoCapture::RecordingMode mode = capture::VideoCapture::RecordingMode::tiles(
      {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}}, 540);
  const auto codec = state.range(0) == 0 ? platform::VideoCodec::h264 : platform::VideoCodec::hevc;
  const int seconds = 10;
  double encoded = 0, wall = 0;
  for (auto _ : state) {
    core::testing::TempFolder folder;
    auto settings = capture::VideoCapture::recordingSettings(mode, 30);
    settings.codec = codec;
    platform::VideoFileWriter writer(folder.path / "video.mov", settings);
    platform::FrameComposer composer;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 30; ++i) {
      auto picture = writer.takePicture();
      while (!picture) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        picture = writer.takePicture();
      }
      capture::VideoCapture::compose(composer, frames[static_cast<std::size_t>(i % 30)], mode, 0.5, picture->image);
      writer.append(*picture, i / 30.0);
    }
    writer.finish();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    encoded += seconds;
  }
  state.counters["x realtime"] = encoded / wall;
  state.SetLabel(std::string(codec == platform::VideoCodec::h264 ? "libx264 " : "libx265 ") +
                 capture::VideoCapture::recordingSettings(mode, 30).preset + ", 3840x540");
}
BENCHMARK(BM_Record1080pTiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The composing alone: one multiview frame into the four tiles.
void BM_ComposeTiles(benchmark::State& state) {
  const auto frames = multiviewFrames(1);
  const auto mode = capture::VideoCapture::RecordingMode::tiles(
      {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}}, 540);
  std::vector<std::uint8_t> y(3840 * 540), u(1920 * 270), v(1920 * 270);
  const platform::YuvImage picture{{y.data(), u.data(), v.data()}, {3840, 1920, 1920}, 3840, 540};
  platform::FrameComposer composer;
  for (auto _ : state) capture::VideoCapture::compose(composer, frames[0], mode, 0.5, picture);
  benchmark::DoNotOptimize(y.data());
}
BENCHMARK(BM_ComposeTiles)->Unit(benchmark::kMillisecond);

// A session folder: an hour of programme sound with the pattern at 59 minutes,
// and the multiview fixture as its tiles movie with a sync map that puts the
// pattern's first pop on the movie's.
std::filesystem::path hourSession(core::SessionData& data) {
  const auto& fixture = platform::testing::multiviewFixture();
  const auto folder = std::filesystem::temp_directory_path() / "corvel-bench-cook-hour";
  const double patternAt = 3540;
  if (!std::filesystem::exists(folder / "audio.m4a")) {
    std::filesystem::create_directories(folder);
    const auto building = folder / "building.m4a";
    platform::AacFileWriter writer(building, 48000, 1, 96000);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    const auto pattern = fixture.upsi.popTimes().value();
    const auto pop = pop::PopSignal::pop(48000);
    std::vector<float> minute(48000 * 60);
    for (int m = 0; m < 60; ++m) {
      // Voice-like bursts over noise, then the pops that fall in this minute.
      for (std::size_t i = 0; i < minute.size(); ++i) {
        const double t = static_cast<double>(i) / 48000;
        const double burst = std::fmod(t * 1.3 + m * 0.37, 1.0) < 0.6 ? 0.2 : 0.0;
        minute[i] = static_cast<float>(burst * std::sin(2 * M_PI * (140 + 30 * std::sin(t)) * t)) + noise(random);
      }
      for (double p : pattern) {
        const double at = patternAt + p - m * 60.0;
        if (at < 0 || at >= 60) continue;
        const auto first = static_cast<std::size_t>(at * 48000);
        for (std::size_t i = 0; i < pop.size() && first + i < minute.size(); ++i) minute[first + i] += 0.5f * pop[i];
      }
      const float* p = minute.data();
      writer.write(std::span<const float* const>(&p, 1), static_cast<std::uint32_t>(minute.size()));
    }
    writer.close();
    std::filesystem::rename(building, folder / "audio.m4a");
  }
  std::filesystem::copy_file(fixture.silent, folder / "video.mov", std::filesystem::copy_options::overwrite_existing);
  data.videoTiles = std::vector<core::VideoTile>{};
  int strip = 0;
  for (const core::VideoRegion r : {core::VideoRegion{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5},
                                    {0.5, 0.5, 0.5, 0.5}}) {
    data.videoTiles->push_back({strip++, r, std::nullopt, std::nullopt});
  }
  core::SyncMap map;
  map.anchors = {{0, 10000}};
  data.videoSync = core::VideoSync(map, 10000 + patternAt - platform::testing::MultiviewFixture::pop0, std::nullopt, 0);
  return folder;
}

void BM_CookSyncOfAnHour(benchmark::State& state) {
  core::SessionData data;
  const auto folder = hourSession(data);
  int measured = 0;
  for (auto _ : state) {
    const auto result = capture::CookSync::run(folder, data);
    measured = 0;
    for (const auto& c : result.cameras) measured += c.delay.has_value();
  }
  state.counters["cameras measured"] = measured;
}
BENCHMARK(BM_CookSyncOfAnHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace corvel

BENCHMARK_MAIN();
