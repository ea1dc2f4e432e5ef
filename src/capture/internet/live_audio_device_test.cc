// The software audio device: resampling across blocks, the ring's scaling
// and bounds, the playout owner, and the pacing thread's life as the
// framework starts and stops recording and playout.
#include "src/capture/internet/live_audio_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvel::capture {
namespace live_audio_device_test {

using namespace std::chrono_literals;

TEST(LiveAudioDevice, ResamplesBlocksWithoutAStepAndPassesItsOwnRateThrough) {
  LiveAudioDevice::Resampler r;
  // At 44.1 kHz, 441 samples are 10 ms, which is 480 samples at 48 kHz.
  std::vector<float> block(441);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i) / 441.0f;
  // The step is 44100 / 48000 = 0.91875 input samples. Positions 0 to 440 hold 479 such steps'
  // worth of outputs, because nothing follows the last sample yet. Later blocks also cover the gap
  // from the previous block's end, so they give the full 480.
  EXPECT_EQ(r.run(block, 44'100, 48'000).size(), 479u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.run(block, 44'100, 48'000).size(), 480u);
  // The first output of a block interpolates from the previous block's last sample.
  std::vector<float> ones(441, 1.0f);
  LiveAudioDevice::Resampler joined;
  joined.run(std::vector<float>(441, 0.0f), 44'100, 48'000);
  const auto out = joined.run(ones, 44'100, 48'000);
  EXPECT_GE(out.front(), 0.0f);
  EXPECT_LT(out.front(), 1.0f);
  LiveAudioDevice::Resampler same;
  EXPECT_EQ(same.run(block, 48'000, 48'000), block);
  // The rate stays at its initial 0, since equal rates return the block without touching the
  // resampler's state.
  EXPECT_EQ(same.rate, 0);
}

TEST(LiveAudioDevice, RingScalesClampsAndKeepsTheNewest) {
  LiveAudioDevice::Ring ring;
  ring.write({1.0f, -1.0f, 0.5f, 2.0f});
  // Two more samples are read than were written, so the tail shows what an underrun delivers.
  std::int16_t out[6];
  ring.read(out, 6);
  // The int16 range is lopsided: -1.0 reaches -32768, but 1.0 has to stop at 32767, and the
  // out-of-range 2.0 is clamped to the same value.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 16384);
  EXPECT_EQ(out[3], 32767);
  EXPECT_EQ(out[4], 0);  // an underrun plays silence
  LiveAudioDevice device;
  std::vector<float> many(10'000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i) / 20'000.0f;
  device.pushMix(many, 48'000);
  // Of the 10,000 samples 2,400 remain, 50 ms at 48 kHz, which bounds the delay a backlog can add.
  EXPECT_EQ(device.heldCount(), 2'400u);
  // Neither an empty mix nor a rate of zero may change what is held.
  device.pushMix({}, 48'000);
  device.pushMix({0.1f}, 0);
  EXPECT_EQ(device.heldCount(), 2'400u);
}

class Delegate : public platform::RtcAudioDeviceDelegate {
 public:
  void deliverRecordedData(const std::int16_t* samples, std::size_t frames) override {
    std::lock_guard lock(mutex);
    ++recorded;
    // Only a 10 ms block at 48 kHz with a nonzero first sample counts, so silent blocks cannot
    // satisfy the wait in the test.
    if (frames == 480 && samples[0] != 0) ++loud;
    changed.notify_all();
  }
  bool getPlayoutData(std::int16_t* samples, std::size_t frames) override {
    // 16384 is half of 32768, which the playout owner should see as 0.5.
    for (std::size_t i = 0; i < frames; ++i) samples[i] = 16384;
    return true;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int recorded = 0;
  int loud = 0;
};

TEST(LiveAudioDevice, ThePacingThreadRunsOnlyWhileStartedAndFeedsTheOwner) {
  LiveAudioDevice device;
  Delegate delegate;
  device.initializeWithDelegate(&delegate);
  EXPECT_FALSE(device.hasThread());
  device.initializeRecording();
  device.startRecording();
  EXPECT_TRUE(device.hasThread());
  device.pushMix(std::vector<float>(4'800, 0.5f), 48'000);
  {
    std::unique_lock lock(delegate.mutex);
    ASSERT_TRUE(delegate.changed.wait_for(lock, 10s, [&] { return delegate.loud > 0; }));
  }
  device.stopRecording();
  EXPECT_FALSE(device.hasThread());
  EXPECT_EQ(device.heldCount(), 0u);

  std::mutex m;
  std::condition_variable cv;
  std::vector<float> first, second;
  const auto a = device.claimPlayout([&](std::vector<float> s) {
    std::lock_guard lock(m);
    first = s;
    cv.notify_all();
  });
  // The second claim takes playout over from the first, whose token is then stale.
  device.claimPlayout([&](std::vector<float> s) {
    std::lock_guard lock(m);
    second = s;
    cv.notify_all();
  });
  device.releasePlayout(a);  // not the owner any more: nothing changes
  device.initializePlayout();
  device.startPlayout();
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !second.empty(); }));
    // Checked under the same lock once the second owner has data, so a delivery to the displaced
    // owner would show here.
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.size(), 240u);
    EXPECT_FLOAT_EQ(second[0], 0.5f);
  }
  device.setOnPlayout([](std::vector<float>) {});
  device.stopPlayout();
  EXPECT_FALSE(device.hasThread());
  device.terminateDevice();
}

}  // namespace live_audio_device_test
}  // namespace corvel::capture
