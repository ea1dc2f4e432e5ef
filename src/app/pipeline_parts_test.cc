#include "src/app/pipeline_parts.h"

#include <gtest/gtest.h>

#include "src/base/dispatch_queue.h"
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
