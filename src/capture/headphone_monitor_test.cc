/*
 * Checks HeadphoneMonitor against a file-backed audio backend that records each played block, so
 * sample values and start times can be compared exactly. The playing tests create FileDevices
 * first, start the monitor on a null output found by its uid, feed it blocks and read back what
 * the backend recorded. The loss test makes the output vanish and pumps the main thread, where
 * onLost arrives. The scaling test needs no device, as scaled() is a pure function.
 */
#include "src/capture/headphone_monitor.h"

#include <gtest/gtest.h>

#include "src/capture/audio_input.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::capture {
namespace {

using testing::FileDevices;
using Null = platform::FileAudioBackend;

// ADD_FAILURE does not end the test, so an unknown uid is reported here and the caller goes on
// with a default-made device.
AudioDevice output(const std::string& uid) {
  for (const auto& d : AudioInput::outputDevices()) {
    if (d.uid == uid) return d;
  }
  ADD_FAILURE() << "no output " << uid;
  return {};
}

TEST(HeadphoneMonitor, ScalesByTheLevelUnlessMutedOrSilent) {
  const std::vector<float> in{0.5f, -1.0f};
  EXPECT_EQ(HeadphoneMonitor::scaled(in, 0.5f, false), (std::vector<float>{0.25f, -0.5f}));
  EXPECT_EQ(HeadphoneMonitor::scaled(in, 0.5f, true), std::nullopt);
  EXPECT_EQ(HeadphoneMonitor::scaled(in, 0.0f, false), std::nullopt);
  EXPECT_EQ(HeadphoneMonitor::scaled(in, -1.0f, false), std::nullopt);
  // Empty input gives an empty vector, not none; none is kept for muting and for levels that are
  // not above 0.
  EXPECT_EQ(HeadphoneMonitor::scaled({}, 1.0f, false), std::vector<float>{});
}

TEST(HeadphoneMonitor, PlaysFedBlocksWithItsSettings) {
  FileDevices devices({.outputLatency = 0.02});
  HeadphoneMonitor monitor;
  const std::vector<float> block(480, 0.5f);
  monitor.feed(block, 48000, platform::hostTimeNow());  // not started: dropped
  monitor.start(output(Null::nullOutputUid));
  EXPECT_TRUE(monitor.isRunning());
  monitor.setLevel(0.5f);
  monitor.feed(block, 48000, platform::hostTimeNow());
  // Of the four blocks fed while running only the one before this may play: this one has the wrong
  // rate, the next is muted and the last has level 0.
  monitor.feed(block, 44100, platform::hostTimeNow());
  monitor.setMuted(true);
  monitor.feed(block, 48000, platform::hostTimeNow());
  monitor.setMuted(false);
  monitor.setLevel(0);
  monitor.feed(block, 48000, platform::hostTimeNow());
  const auto played = devices.backend->played(Null::nullOutputUid);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].samples, std::vector<float>(480, 0.25f));
  // With no delay set the block carries no start time, even though the output reports a latency of
  // 0.02 s.
  EXPECT_FALSE(played[0].startHost);
  EXPECT_TRUE(monitor.isRunning());
}

TEST(HeadphoneMonitor, ADelayedBlockStartsSoItIsHeardDelayAfterCapture) {
  FileDevices devices({.outputLatency = 0.02});
  HeadphoneMonitor monitor;
  monitor.setDelay(0.5);
  monitor.start(output(Null::nullOutputUid));
  const std::vector<float> block(480, 0.5f);
  const double captured = platform::hostTimeNow();
  monitor.feed(block, 48000, captured);
  // Its start would be 9.52 s in the past (-10 + 0.5 - 0.02), so it gets no start time.
  monitor.feed(block, 48000, captured - 10);  // its time has passed: at once
  const auto played = devices.backend->played(Null::nullOutputUid);
  ASSERT_EQ(played.size(), 2u);
  ASSERT_TRUE(played[0].startHost);
  EXPECT_DOUBLE_EQ(*played[0].startHost, captured + 0.5 - 0.02);
  EXPECT_FALSE(played[1].startHost);
  EXPECT_EQ(monitor.delay(), 0.5);
  monitor.stop();
  monitor.feed(block, 48000, captured);
  EXPECT_EQ(devices.backend->played(Null::nullOutputUid).size(), 2u);
}

TEST(HeadphoneMonitor, ALostOutputStopsTheMonitorAndSaysSoOnce) {
  FileDevices devices;
  HeadphoneMonitor monitor;
  int lost = 0;
  monitor.onLost = [&] { ++lost; };
  monitor.start(output(Null::nullOutputUid));
  devices.backend->vanish(Null::nullOutputUid);
  ASSERT_TRUE(base::MainThread::runUntil([&] { return lost == 1; }, std::chrono::seconds(10)));
  EXPECT_FALSE(monitor.isRunning());
  // Pumping once more gives a second report the chance to show up before the count is checked.
  base::MainThread::runPending();
  EXPECT_EQ(lost, 1);

  // Lost after a stop: nothing to say.
  monitor.start(output(Null::nullSpeakerUid));
  monitor.stop();
  devices.backend->vanish(Null::nullSpeakerUid);
  base::MainThread::runPending();
  EXPECT_EQ(lost, 1);
}

TEST(HeadphoneMonitor, RefusesWhatIsNotAnOutput) {
  FileDevices devices;
  platform::testing::writeFloatWav(devices.folder.path / "mics.wav", {std::vector<float>(480)}, 48000);
  HeadphoneMonitor monitor;
  struct Case {
    AudioDevice device;
    AudioInputError error;
  };
  // The two refusals differ: a uid that matches no device cannot be selected, while the WAV file
  // exists but is no output.
  for (const Case& c : {Case{{1, "nowhere", "?"}, AudioInputError::cannotSelectDevice(-5)},
                        Case{{2, "mics.wav", "mics"}, AudioInputError::deviceUnavailable()}}) {
    try {
      monitor.start(c.device);
      ADD_FAILURE() << c.device.uid;
    } catch (const AudioInputError& e) {
      EXPECT_EQ(e, c.error);
    }
    EXPECT_FALSE(monitor.isRunning());
  }
}

}  // namespace
}  // namespace corvel::capture
