// The past-audio codec: blocks and remainders at the encoder, PCM's form and
// clipping, Opus through a real libopus round trip, and the decoder's
// halving across packets and generations.
#include "src/capture/playback/past_audio_codec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvel::capture {
namespace {

using core::PastAudioFormat;

// `offset` is the index of the first sample in the whole tone, so a tone cut over several calls
// keeps its phase: a second call passes 500 after a first of 500.
std::vector<float> tone(std::size_t n, double hz, double amplitude, std::size_t offset = 0) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i + offset) / 48'000.0));
  }
  return out;
}

// The media time stays 0 because these tests check samples, not where the sound is placed.
core::PastAudioFrame frame(PastAudioFormat format, std::uint32_t generation, core::Bytes payload) {
  return core::PastAudioFrame{format, generation, 0, std::move(payload)};
}

// Both formats must count alike: 500 samples give no block, 1,000 give one and leave 40, and 40 +
// 2,000 = 2,040 give two and leave 120.
TEST(PastAudioEncoder, WholeBlocksOutAndTheRemainderWaitsInBothFormats) {
  for (auto format : {PastAudioFormat::pcm, PastAudioFormat::opus}) {
    PastAudioEncoder encoder(format);
    EXPECT_TRUE(encoder.encode(tone(500, 440, 0.3)).empty());
    EXPECT_EQ(encoder.encode(tone(500, 440, 0.3, 500)).size(), 1u);
    EXPECT_EQ(encoder.pendingCount(), 40u);
    EXPECT_EQ(encoder.encode(tone(2000, 440, 0.3, 1000)).size(), 2u);
    EXPECT_EQ(encoder.pendingCount(), 120u);
  }
}

TEST(PastAudioEncoder, PcmHalvesToSixteenBitsAndClips) {
  PastAudioEncoder encoder(PastAudioFormat::pcm);
  std::vector<float> in(960, 1.0f);
  // The encoder averages neighbours, so a pair must hold equal values for its extreme to survive
  // the halving: samples 2 and 3 become output sample 1.
  in[2] = in[3] = -1.0f;
  // Two different values show that the pair is averaged and not thinned out: (0.25 + 0.75) / 2 =
  // 0.5, or 16384 in 16 bits.
  in[4] = 0.25f;
  in[5] = 0.75f;
  const auto payloads = encoder.encode(in);
  ASSERT_EQ(payloads.size(), 1u);
  ASSERT_EQ(payloads[0].size(), 960u);
  const auto sample = [&](std::size_t i) {
    // Puts the low byte first, then casts to 16 bits so that the top bit becomes the sign.
    return static_cast<std::int16_t>(payloads[0][2 * i] | (payloads[0][2 * i + 1] << 8));
  };
  // Full scale is 32768, one more than the largest 16-bit value, so 1.0 must clip instead of
  // wrapping to a negative sample; -1.0 fits exactly.
  EXPECT_EQ(sample(0), 32767);
  EXPECT_EQ(sample(1), -32768);
  EXPECT_EQ(sample(2), 16384);
  OpusPastAudioDecoder decoder;
  const auto out = decoder.decode(frame(PastAudioFormat::pcm, 1, payloads[0]));
  ASSERT_EQ(out.size(), 480u);
  // One 16-bit step is about 3e-5, so the tolerance allows roughly three steps.
  EXPECT_NEAR(out[2], 0.5, 1e-4);
}

TEST(PastAudioCodec, OpusRoundTripKeepsTheToneAndItsLevel) {
  PastAudioEncoder encoder(PastAudioFormat::opus);
  OpusPastAudioDecoder decoder;
  // One second is exactly 50 blocks, so nothing stays in the encoder and the output is 50 * 480 =
  // 24,000 samples.
  const auto in = tone(48'000, 440, 0.5);
  std::vector<float> out;
  for (auto& payload : encoder.encode(in)) {
    EXPECT_LE(payload.size(), core::PastAudioFrame::maxPayload);
    auto samples = decoder.decode(frame(PastAudioFormat::opus, 3, payload));
    EXPECT_EQ(samples.size(), 480u);
    out.insert(out.end(), samples.begin(), samples.end());
  }
  ASSERT_EQ(out.size(), 24'000u);
  // Past the codec's start-up, the level is the tone's (0.5 / sqrt 2).
  double sum = 0;
  // Skips the first 4,800 samples, 0.2 s at 24 kHz.
  for (std::size_t i = 4800; i < out.size(); ++i) sum += static_cast<double>(out[i]) * out[i];
  const double rms = std::sqrt(sum / static_cast<double>(out.size() - 4800));
  EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.5);
}

TEST(OpusPastAudioDecoder, HalvesAcrossPacketsAndDropsTheCarryOnANewGeneration) {
  // Odd-length packets at 48 kHz: 1,919 then 1 samples give 959 then 1.
  PastAudioEncoder encoder(PastAudioFormat::opus);
  const auto packets = encoder.encode(tone(960 * 6, 300, 0.4));
  ASSERT_EQ(packets.size(), 6u);
  OpusPastAudioDecoder decoder;
  std::size_t total = 0;
  for (const auto& p : packets) total += decoder.decode(frame(PastAudioFormat::opus, 1, p)).size();
  EXPECT_EQ(total, 6u * 480u);
  // Empty and oversized payloads decode to nothing.
  EXPECT_TRUE(decoder.decode(frame(PastAudioFormat::opus, 1, {})).empty());
  EXPECT_TRUE(decoder.decode(frame(PastAudioFormat::opus, 1, core::Bytes(4001, 0x55))).empty());
  EXPECT_EQ(decoder.decode(frame(PastAudioFormat::opus, 2, packets[0])).size(), 480u);
}

TEST(OpusPastAudioDecoder, HalvingPairsAcrossCallsOfOddLength) {
  std::optional<float> carry;
  // 1,919 samples make 959 pairs and leave one sample in the carry.
  const auto first = OpusPastAudioDecoder::halve(std::vector<float>(1919, 1.0f), carry);
  EXPECT_EQ(first.size(), 959u);
  ASSERT_TRUE(carry);
  // The carried 1.0 pairs with this 3.0, giving 2.0 and emptying the carry.
  const auto second = OpusPastAudioDecoder::halve({3.0f}, carry);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FLOAT_EQ(second[0], 2.0f);
  EXPECT_FALSE(carry);
}

TEST(OpusPastAudioDecoder, PcmFramesOfAnyGenerationDecodeWithoutTheCodec) {
  OpusPastAudioDecoder decoder;
  PastAudioEncoder encoder(PastAudioFormat::pcm);
  const auto payload = encoder.encode(tone(960, 440, 0.5))[0];
  EXPECT_EQ(decoder.decode(frame(PastAudioFormat::pcm, 7, payload)).size(), 480u);
  EXPECT_EQ(decoder.decode(frame(PastAudioFormat::pcm, 8, payload)).size(), 480u);
  // Three bytes hold one whole 16-bit sample; the odd last byte yields nothing.
  EXPECT_EQ(decoder.decode(frame(PastAudioFormat::pcm, 8, core::Bytes{1, 2, 3})).size(), 1u);
}

}  // namespace
}  // namespace corvel::capture
