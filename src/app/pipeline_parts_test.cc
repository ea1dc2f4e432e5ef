#include "src/app/pipeline_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <thread>

#include "build_paths.h"
#include "src/base/dispatch_queue.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/testing/small_disk.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::app {
namespace {

core::ChannelStrip strip(std::optional<int> channel, bool muted = false, bool camera = false) {
  core::ChannelStrip s;
  s.channel = channel;
  s.isMuted = muted;
  if (camera) s.videoRegion = core::VideoRegion{};
  return s;
}

// One second of a tone per strip at `rate`, in device-sized blocks, as the
// capture input hands raw channels to the files.
void writeSecond(MicFiles& files, const std::vector<double>& tones, double rate) {
  const auto frames = static_cast<std::size_t>(rate);
  const std::size_t block = 1024;
  std::vector<std::vector<float>> channels(tones.size(), std::vector<float>(block));
  for (std::size_t start = 0; start < frames; start += block) {
    const std::size_t n = std::min(block, frames - start);
    std::vector<std::span<const float>> blocks;
    for (std::size_t c = 0; c < tones.size(); ++c) {
      for (std::size_t i = 0; i < n; ++i) {
        channels[c][i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * tones[c] *
                                                           static_cast<double>(start + i) / rate));
      }
      blocks.emplace_back(channels[c].data(), n);
    }
    files.write(blocks, rate);
  }
}

// The pitch of a stretch of a file, from its upward zero crossings.
double pitch(const std::filesystem::path& file, double start, double length) {
  const auto stretch = capture::AudioFileReader::monoSamples(file, start, length);
  int crossings = 0;
  for (std::size_t i = 1; i < stretch.samples.size(); ++i) {
    crossings += stretch.samples[i - 1] < 0 && stretch.samples[i] >= 0;
  }
  return crossings / length;
}

TEST(PipelineParts, MicFilesResumedOnADeviceOfAnotherRateKeepTheirSpeed) {
  for (const double resumedRate : {48000.0, 96000.0, 22050.0, 44100.0}) {
    SCOPED_TRACE(resumedRate);
    core::testing::TempFolder folder;
    MicFiles files;
    const std::vector<double> tones = {440, 660};
    files.begin(folder.path, {0, 2});
    writeSecond(files, tones, 48000);
    // Interrupted, then resumed with the same strips on another device.
    files.begin(folder.path, {0, 2});
    writeSecond(files, tones, resumedRate);
    const auto made = files.files();
    files.close();
    ASSERT_EQ(made.size(), 2u);
    for (std::size_t i = 0; i < tones.size(); ++i) {
      const auto& file = made.at(i == 0 ? 0 : 2);
      EXPECT_EQ(file.filename(), i == 0 ? "mic-1.m4a" : "mic-3.m4a");
      EXPECT_NEAR(capture::AudioFileReader::duration(file), 2.0, 0.06) << file;
      EXPECT_NEAR(pitch(file, 0.2, 0.6), tones[i], tones[i] * 0.02) << file;
      EXPECT_NEAR(pitch(file, 1.2, 0.6), tones[i], tones[i] * 0.02) << file;
    }
  }
}

TEST(PipelineParts, MicFilesTellWhereEachFileMadeAfterTheStartBegins) {
  core::testing::TempFolder folder;
  MicFiles files;
  std::vector<std::pair<std::string, double>> late;
  files.onLateFile = [&](const std::filesystem::path& file, double start) {
    late.emplace_back(file.filename().string(), start);
  };
  const std::vector<float> second(48000, 0.1f);
  const std::vector<std::span<const float>> one{second}, two{second, second};
  files.begin(folder.path, {0});
  files.write(one, 48000, 0.0);
  files.begin(folder.path, {1});  // resumed: strip 0 left, strip 1 came
  files.write(one, 48000, 1.0);
  files.begin(folder.path, {0, 1});  // strip 0 came back
  files.write(two, 48000, 2.5);
  files.write(two, 48000, 3.5);
  files.close();
  EXPECT_EQ(late, (std::vector<std::pair<std::string, double>>{{"mic-2.m4a", 1.0}, {"mic-1-2.m4a", 2.5}}));
}

// The seconds of audio a file holds on disk now (all but what its writer
// still holds and its open fragment, while it is being written).
double secondsOnDisk(const std::filesystem::path& file) {
  const auto read = capture::AudioFileReader::monoSamples(file, 0, 1e6);
  return read.rate > 0 ? static_cast<double>(read.samples.size()) / read.rate : 0;
}

// While the files are given no samples (every strip muted at a resume), the
// session's audio still arrives, and the open files are filled with silence
// as it does: neither the unmute nor the stop finds a long gap to encode at
// once, and what follows sits at its session time.
TEST(PipelineParts, MicFilesFillAStretchWithoutSamplesAsTheSessionsAudioArrives) {
  constexpr double rate = 48000, block = 4096 / rate;
  core::testing::TempFolder folder;
  MicFiles files;
  std::vector<float> tone(48000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(0.05 * double(i)));
  const std::vector<std::span<const float>> both{tone, tone};
  files.begin(folder.path, {0, 1});
  files.write(both, rate, 0.0);
  // A minute of the session's buffers with no raw channels, each with the
  // session clock at its end, as the capture input hands them over.
  double clock = 1;
  while (clock < 61) {
    clock += block;
    files.write({}, rate, clock);
  }
  const auto made = files.files();
  ASSERT_EQ(made.size(), 2u);
  // The silence is on its way before the unmute: once the writers have
  // caught up, the files hold all but their open fragment and an encoder frame.
  const double behind = 1 + 1024 / rate;
  for (const auto& [strip, file] : made) {
    const auto onDisk = [&] {
      try {
        return secondsOnDisk(file);
      } catch (const std::exception&) {
        return 0.0;
      }
    };
    for (int i = 0; i < 2000 && onDisk() < clock - behind; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(onDisk(), clock - behind) << file;
  }
  files.write(both, rate, clock);  // unmuted
  files.close(clock + 1);
  for (const auto& [strip, file] : made) {
    EXPECT_NEAR(capture::AudioFileReader::duration(file), clock + 1, 1024 / rate + 0.002) << file;
    const auto gap = capture::AudioFileReader::monoSamples(file, 2, clock - 3).samples;
    const auto after = capture::AudioFileReader::monoSamples(file, clock + 0.1, 0.8).samples;
    ASSERT_FALSE(gap.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_LT(*std::max_element(gap.begin(), gap.end()), 0.01f) << file;
    EXPECT_GT(*std::max_element(after.begin(), after.end()), 0.2f) << file << ": the tone after the gap";
  }
}

// How long, in seconds, the calling thread has been ready to run without a
// processor (the scheduler's own account); 0 where the kernel keeps none.
double waitedForAProcessor() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long ran = 0, waited = 0;
  return in >> ran >> waited ? static_cast<double>(waited) * 1e-9 : 0.0;
}

// The disk watch asks the microphone files how they are doing on every tick
// of the main thread, also while Stop closes them: a close that waits
// seconds on a slow disk must not keep the asker waiting with it. The files
// being closed are still told of until they are closed.
TEST(PipelinePartsOnASlowDisk, MicFilesAnswerTheDiskWatchWhileTheirCloseWaitsOnTheDisk) {
  using capture::testing::SmallDisk;
  using Clock = std::chrono::steady_clock;
  if (!SmallDisk::inside()) return SmallDisk::relaunch("64m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  const auto folder = SmallDisk::root() / "session";
  std::filesystem::create_directories(folder);
  MicFiles files;
  files.begin(folder, {0, 1, 2});
  for (int second = 0; second < 3; ++second) writeSecond(files, {330, 440, 550}, 48000);
  SmallDisk::slowWrites(700);
  std::atomic<bool> closed = false;
  const auto began = Clock::now();
  std::thread closing([&] {
    files.close(3.5);
    closed = true;
  });
  // As the disk watch asks: every few ticks of a main thread, until the
  // close is over. What the machine gave the asker no processor for is not
  // the files' doing.
  double longestHeld = 0;
  int asked = 0;
  std::size_t fewestTold = 3;
  while (!closed) {
    const double queuedBefore = waitedForAProcessor();
    const auto at = Clock::now();
    const bool closingWhenAsked = !closed;
    const auto health = files.health();
    const auto recorders = files.openRecorders();
    const double held = std::chrono::duration<double>(Clock::now() - at).count() - (waitedForAProcessor() - queuedBefore);
    const bool closingWhenAnswered = !closed;
    longestHeld = std::max(longestHeld, held);
    if (closingWhenAsked && closingWhenAnswered) ++asked;
    // Well before the close can end (it takes longer, as checked below).
    if (Clock::now() - began < std::chrono::seconds(1)) {
      fewestTold = std::min({fewestTold, health.size(), recorders.size()});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  closing.join();
  const double took = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("the close took %.2f s; the longest answer kept its asker %.3f s\n", took, longestHeld);
  ASSERT_GT(took, 1.4) << "the slowed disk did not hold the close: the test shows nothing";
  EXPECT_LT(longestHeld, 0.1) << "the close, waiting on the disk, held the asker " << longestHeld << " s";
  EXPECT_GT(asked, 10) << "asked only " << asked << " times while the files closed";
  EXPECT_EQ(fewestTold, 3u) << "a file being closed was no longer told of";
  EXPECT_TRUE(files.health().empty());
  EXPECT_TRUE(files.openRecorders().empty());
  // What was written before and while the disk was slow is in every file.
  for (const auto& [strip, file] : files.files()) {
    EXPECT_NEAR(capture::AudioFileReader::duration(file), 3.5, 1024 / 48000.0 + 0.002) << file;
  }
}

TEST(PipelineParts, RouterAndPanelPickerListenToLiveStripsOnly) {
  const std::vector<core::ChannelStrip> strips = {strip(0, false, true), strip(2, true, true), strip(std::nullopt),
                                                  strip(7, false, false)};
  EXPECT_EQ(routerChannels(strips), (std::vector<std::optional<int>>{0, std::nullopt, std::nullopt, 7}));
  EXPECT_EQ(panelChannels(strips), (std::vector<std::optional<int>>{0, std::nullopt, std::nullopt, std::nullopt}));
  // A channel beyond the device's levels reads as no level.
  std::vector<std::optional<float>> levels;
  const std::vector<float> device = {0.5f, 0.1f, 0.2f};
  levelsFor(routerChannels(strips), device, levels);
  EXPECT_EQ(levels, (std::vector<std::optional<float>>{0.5f, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(PipelineParts, TheRouterNamesTheSpeakingStripOnceConfigured) {
  base::DispatchQueue queue("pipeline");
  MicRouter router;
  router.configure({strip(1), strip(0), strip(std::nullopt)}, queue);
  router.reset(queue);
  std::vector<core::MicActivityDetector::Span> spans;
  queue.sync([&] {
    for (int i = 0; i < 20; ++i) {
      auto got = router.feed(std::vector<float>{0.001f, 0.3f}, i * 0.085, 0.085);
      spans.insert(spans.end(), got.begin(), got.end());
    }
  });
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans.back().strip, 0) << "strip 0 listens to channel 1";
}

TEST(PipelineParts, TheTimecodeReaderTiesLTCToTheInputClock) {
  const auto& fixture = platform::testing::standardFixture();
  const auto& ltc = fixture.samples[platform::testing::StandardFixture::timecodeChannel];
  TimecodeReader reader;
  std::optional<TimecodeReader::Reading> last;
  int unclocked = 0;
  const std::size_t block = 4096;
  for (std::size_t at = 0; at + block <= ltc.size(); at += block) {
    auto reading = reader.feed(std::span<const float>(ltc.data() + at, block), fixture.rate,
                               static_cast<double>(at) / fixture.rate + 2.0);
    if (reading) {
      if (!reading->clock) ++unclocked;
      last = reading;
    }
  }
  ASSERT_TRUE(last && last->clock);
  EXPECT_GT(unclocked, 0) << "no clock until the rate is measured";
  EXPECT_EQ(last->clock->rate, 25);
  // The fixture's timecode starts at 10:00:00:00 at its first sample, which
  // the input clock calls 2.0 s.
  EXPECT_NEAR(last->clock->startSeconds, 36000 - 2.0, 1.5 / 25);
  // Without a running input clock a reading stamps nothing.
  EXPECT_FALSE(reader.feed(std::span<const float>(ltc.data(), block * 4), fixture.rate, std::nullopt)->clock);
  // Another rate starts the decoder again: its rate is measured anew, so
  // the first readings carry no clock.
  auto again = reader.feed(std::span<const float>(ltc.data(), block * 3), 44100, 0.0);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->clock);
}

}  // namespace
}  // namespace corvel::app
