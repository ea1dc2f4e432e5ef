/*
 * Checks the delay measurement from reset to finish with synthetic sound whose lag is known. The
 * same samples go in as microphone and as reference, and only the host times differ, so the
 * expected result is exactly the lag passed in. The remaining tests cover the ways to end up
 * without a delay: no reset, too little sound since the last reset, and silence.
 */
#include "src/capture/sync_meter.h"

#include <gtest/gtest.h>

#include <random>

namespace corvel::capture {
namespace {

// Bursts of noise at random moments, as speech has, `seconds` long at 48 kHz.
std::vector<float> bursts(double seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  // At 48 kHz, bursts and the gaps between them each last about 42 to 250 ms.
  std::uniform_int_distribution<int> length(2000, 12000);
  std::vector<float> out(static_cast<std::size_t>(seconds * 48000), 0.0f);
  for (std::size_t at = 0; at < out.size();) {
    const auto n = static_cast<std::size_t>(length(random));
    for (std::size_t i = at; i < std::min(out.size(), at + n); ++i) out[i] = sample(random);
    at += n + static_cast<std::size_t>(length(random));
  }
  return out;
}

// Feeds the same sound as microphone at host 1000 and as reference `lag` later, in 4096-sample blocks.
void feed(SyncMeter& meter, const std::vector<float>& sound, double lag) {
  // A trailing partial block is not fed: 40 s is 1,920,000 samples, giving 468 blocks and leaving
  // out the last 3,072 samples.
  for (std::size_t at = 0; at + 4096 <= sound.size(); at += 4096) {
    const std::span<const float> block(sound.data() + at, 4096);
    const double host = 1000.0 + static_cast<double>(at) / 48000;
    meter.feedMic(block, 48000, host);
    meter.feedReference(block, 48000, host + lag);
  }
}

TEST(SyncMeter, MeasuresHowLateThePictureSoundIs) {
  SyncMeter meter;
  meter.reset();
  feed(meter, bursts(40, 7), 0.12);
  const auto delay = meter.finish();
  ASSERT_TRUE(delay);
  EXPECT_NEAR(*delay, 0.12, 0.005);
  EXPECT_FALSE(meter.finish()) << "a finished measurement is gone";
}

TEST(SyncMeter, MeasuresNothingWithoutAReset) {
  SyncMeter meter;
  feed(meter, bursts(40, 8), 0.1);
  EXPECT_FALSE(meter.finish());
}

TEST(SyncMeter, AResetDiscardsWhatCameBefore) {
  SyncMeter meter;
  meter.reset();
  feed(meter, bursts(40, 9), 0.2);
  // Had the first 40 s survived this reset, their matches would still yield a delay of about 0.2
  // s.
  meter.reset();
  feed(meter, bursts(3, 10), 0.2);  // too short to match
  EXPECT_FALSE(meter.finish());
}

TEST(SyncMeter, SilenceGivesNoDelay) {
  SyncMeter meter;
  meter.reset();
  feed(meter, std::vector<float>(48000 * 30, 0.0f), 0.1);
  EXPECT_FALSE(meter.finish());
}

}  // namespace
}  // namespace corvel::capture
