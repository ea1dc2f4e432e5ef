/*
 * Tests the LiveAudio packet in both directions and the release order of SoundDelayLine. The
 * encoder cases run from one table, compared as 16-bit values instead of raw bytes.
 */
#include "src/core/link/live_audio.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/core/link/sound_delay_line.h"

namespace corvel::core {
namespace live_audio_test {

// Reassembles the low byte first, independently of LiveAudio::decode, so that a fault there cannot
// hide one in encode.
std::vector<std::int16_t> values(const Bytes& packet) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < packet.size(); i += 2) out.push_back(static_cast<std::int16_t>(packet[i] | (packet[i + 1] << 8)));
  return out;
}

TEST(LiveAudioTest, EncodeResamplesAndQuantises) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    double rate;
    std::vector<std::int16_t> want;
  };
  // Scales to exactly 1.5, a tie that must round to 2 and, negated, to -2.
  const float half = 1.5f / 32768.0f;
  // In the first case 0 and 0.5 average to 0.25, which is 8192, and the lone -0.5 gives -16384.
  const std::vector<Case> cases = {
      {"48 kHz averages pairs, odd tail alone", {0.0f, 0.5f, 0.25f, 0.25f, -0.5f}, 48000, {8192, 8192, -16384}},
      {"24 kHz as is, clamped", {0.5f, -0.5f, 1.0f, -1.0f}, 24000, {16384, -16384, 32767, -32768}},
      {"halves round away from zero", {half, -half}, 24000, {2, -2}},
      {"out of range clamps", {3.0f, -3.0f}, 24000, {32767, -32768}},
      {"16 kHz repeats samples", {0.25f, -0.25f}, 16000, {8192, 8192, -8192}},
      {"empty", {}, 48000, {}},
      {"zero rate refused", {0.5f}, 0, {}},
      {"negative rate refused", {0.5f}, -48000, {}},
      {"NaN rate refused", {0.5f}, std::numeric_limits<double>::quiet_NaN(), {}},
      {"absurdly low rate refused", {0.5f}, 1e-9, {}},
      {"NaN sample is silence", {std::numeric_limits<float>::quiet_NaN()}, 24000, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(values(LiveAudio::encode(c.samples, c.rate)), c.want) << c.name;
  // 960 samples at 48 kHz become 480, at two bytes each.
  EXPECT_EQ(LiveAudio::encode(std::vector<float>(960, 0.1f), 48000).size(), 960u);
}

TEST(LiveAudioTest, DecodeIgnoresATrailingOddByte) {
  // The pairs read as 0x8000 and 0x7FFF, the two ends of the range; the fifth byte has no partner.
  const auto out = LiveAudio::decode(Bytes{0x00, 0x80, 0xFF, 0x7F, 0x01});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 32767.0f / 32768.0f);
  EXPECT_TRUE(LiveAudio::decode(Bytes{}).empty());
}

using Blocks = std::vector<std::vector<float>>;

TEST(SoundDelayLineTest, ReleasesBlocksInPushOrderOnceDue) {
  SoundDelayLine line;
  EXPECT_EQ(line.push({1}, 10.0, 0.5), Blocks{});
  EXPECT_EQ(line.push({2}, 10.4, 0.5), Blocks{});
  EXPECT_EQ(line.push({3}, 10.5, 0.5), (Blocks{{1}}));
  // With a delay of 0.5 the second block is due at 10.9 and the third at exactly 11.0, which
  // already counts as due.
  EXPECT_EQ(line.push({4}, 11.0, 0.5), (Blocks{{2}, {3}}));
  EXPECT_EQ(line.heldCount(), 1u);
}

TEST(SoundDelayLineTest, NegativeDelayIsNone) {
  SoundDelayLine line;
  // Each block comes back from its own push.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(line.push({float(i)}, 3.0 + i, -1), (Blocks{{float(i)}}));
}

TEST(SoundDelayLineTest, ABlockNotYetDueHoldsBackEarlierStampedOnes) {
  SoundDelayLine line;
  EXPECT_EQ(line.push({1}, 10.0, 0.5), Blocks{});
  // Stamped 9.0, it would be due at 9.5, but it waits behind the first block until 10.5.
  EXPECT_EQ(line.push({2}, 9.0, 0.5), Blocks{});
  EXPECT_EQ(line.push({3}, 10.4, 0.5), Blocks{});
  EXPECT_EQ(line.push({4}, 10.5, 0.5), (Blocks{{1}, {2}}));
}

}  // namespace live_audio_test
}  // namespace corvel::core
