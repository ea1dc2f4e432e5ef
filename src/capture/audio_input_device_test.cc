/*
 * Runs the input through whole captures over a file-backed audio backend, where a WAV file written
 * into the fixture's folder becomes an input whose uid is its file name. The capturing tests write
 * the file first, look the device up, start it and wait for buffers, since these arrive on the
 * capture stream's thread. Counting goes through a mutex and a condition variable, while
 * interruptions need the test to run the main thread's queue. The error texts are checked without
 * a device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "src/capture/audio_input.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::capture {
namespace {

using platform::testing::writeFloatWav;
using testing::FileDevices;

// Counts buffers and lets a test wait for a number of them.
struct BufferCount {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  // The count is checked before waiting, so buffers that came earlier are not missed. Returns
  // false after 20 seconds, which lets a stalled stream fail the test instead of hanging it.
  bool waitFor(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
  }
};

AudioDevice device(const std::string& uid) {
  for (const auto& d : AudioInput::inputDevices()) {
    if (d.uid == uid) return d;
  }
  // The failure is only recorded, so the caller goes on with an empty device.
  ADD_FAILURE() << "no input " << uid;
  return {};
}

TEST(AudioInputErrorText, SaysWhatTheUserReads) {
  EXPECT_STREQ(AudioInputError::cannotSelectDevice(-10851).what(), "Couldn't switch to that input device (error -10851).");
  EXPECT_STREQ(AudioInputError::cannotSelectDevice(7).what(), "Couldn't switch to that input device (error 7).");
  EXPECT_STREQ(AudioInputError::noInputUnit().what(), "This computer has no audio input available.");
  EXPECT_STREQ(AudioInputError::deviceUnavailable().what(),
               "That input device isn't delivering audio. Check that it's connected.");
}

TEST(AudioInputDevices, ListsInputsOutputsAndTheDefault) {
  FileDevices devices;
  writeFloatWav(devices.folder.path / "desk.wav", {std::vector<float>(480), std::vector<float>(480)}, 48000);
  const auto inputs = AudioInput::inputDevices();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].uid, "desk.wav");
  EXPECT_EQ(inputs[0].name, "desk");
  EXPECT_EQ(AudioInput::channelCount(inputs[0]), 2);
  EXPECT_EQ(AudioInput::defaultInputDevice(), inputs[0]);
  EXPECT_EQ(AudioInput::outputDevices().size(), 2u);
  EXPECT_EQ(AudioInput::channelCount({9, "gone.wav", "gone"}), 0);
  for (const auto& out : AudioInput::outputDevices()) {
    EXPECT_EQ(AudioInput::isBuiltInSpeaker(out), out.uid == platform::FileAudioBackend::nullSpeakerUid);
  }
}

TEST(AudioInputDevices, RefusesDevicesItCannotCaptureFrom) {
  FileDevices devices;
  struct Case {
    AudioDevice device;
    AudioInputError error;
  };
  for (const Case& c : {Case{{1, "nothing.wav", "nothing"}, AudioInputError::cannotSelectDevice(-5)},
                        Case{{2, platform::FileAudioBackend::nullOutputUid, "out"}, AudioInputError::deviceUnavailable()}}) {
    AudioInput input;
    try {
      input.start(c.device);
      ADD_FAILURE() << c.device.uid << " started";
    } catch (const AudioInputError& e) {
      // Equality looks at kind and status, not the text, so the -5 has to come through from the
      // backend's refusal unchanged.
      EXPECT_EQ(e, c.error) << e.what();
    }
    EXPECT_EQ(input.clock(), 0);
  }
}

TEST(AudioInputDevices, AnInputThatVanishesIsInterruptedOnceAndKeepsItsClock) {
  FileDevices devices({.speed = 4});
  writeFloatWav(devices.folder.path / "mics.wav", {std::vector<float>(480000, 0.1f)}, 48000);
  AudioInput input;
  BufferCount buffers;
  int interrupted = 0;
  input.onBuffer = [&](const voxlet::AudioPCMBuffer&) { buffers.add(); };
  input.onInterrupted = [&] { ++interrupted; };
  input.start(device("mics.wav"));
  // Three buffers set the bound checked below: 3 × 4096 / 48000 = 0.256 seconds on the clock.
  ASSERT_TRUE(buffers.waitFor(3));
  devices.backend->vanish("mics.wav");
  ASSERT_TRUE(base::MainThread::runUntil([&] { return interrupted == 1; }, std::chrono::seconds(10)));
  const double clock = input.clock();
  EXPECT_GE(clock, 3 * 4096 / 48000.0);
  EXPECT_EQ(input.level(), 0.0f);
  EXPECT_TRUE(input.channelLevels().empty());
  EXPECT_GE(input.syncMap().anchors.size(), 2u) << "the stretch that ran is closed in the map";
  // Runs what is still queued on the main thread, so that a second interruption would be counted.
  base::MainThread::runPending();
  EXPECT_EQ(interrupted, 1);

  // Resuming on the device when it is back continues the clock.
  devices.backend->restore("mics.wav");
  input.start(device("mics.wav"));
  const int before = buffers.count;
  ASSERT_TRUE(buffers.waitFor(before + 2));
  input.stop();
  EXPECT_GT(input.clock(), clock);
  EXPECT_EQ(interrupted, 1);
}

TEST(AudioInputDevices, DeliversEveryFrameOfTheDeviceInOrder) {
  FileDevices devices;
  std::vector<float> ramp(10 * 4096);
  // The values repeat every 1000 frames, which does not divide 4096: buffers start at 0, 0.096,
  // 0.192 and so on, so a lost or swapped buffer breaks the comparison.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 1000) / 1000.0f;
  writeFloatWav(devices.folder.path / "ramp.wav", {ramp}, 48000);
  AudioInput input;
  std::vector<float> got;
  input.onBuffer = [&](const voxlet::AudioPCMBuffer& b) { got.insert(got.end(), b.floatChannel(0), b.floatChannel(0) + b.frameLength()); };
  input.start(device("ramp.wav"));
  ASSERT_TRUE(devices.backend->waitForPass("ramp.wav", std::chrono::seconds(20)));
  // The callback fills got without a lock, so the samples are compared only after stop().
  input.stop();
  ASSERT_GE(got.size(), ramp.size());
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), got.begin()));
  EXPECT_DOUBLE_EQ(input.clock(), static_cast<double>(got.size()) / 48000);
}

}  // namespace
}  // namespace corvel::capture
