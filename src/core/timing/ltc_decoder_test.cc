/*
 * Runs the decoder on signals made by libltc's encoder and compares the result with what was
 * encoded. encode notes each timecode and where its frame ends, decodeInBlocks feeds the samples
 * in slices, and expectFaithful matches the decoded frames to those notes. The parameterised tests
 * repeat this at four frame rates, with and without damage to the signal. The remaining tests
 * cover the measured rate after gaps, the minimum number of intervals, and signals that must give
 * no frames.
 */
#include "src/core/timing/ltc_decoder.h"

#include <gtest/gtest.h>
#include <ltc.h>

#include <cmath>
#include <random>

namespace corvel::core {
namespace ltc_decoder_test {

// At this rate a frame takes 2000 samples at 24 fps, 1920 at 25 and 1600 at 30.
constexpr double kRate = 48000;

// written and frameEnds gain one entry per frame, so the same index names the same frame in both;
// expectFaithful relies on that.
struct Encoded {
  std::vector<float> samples;
  std::vector<Timecode> written;
  std::vector<std::size_t> frameEnds;  // sample index just after each frame
};

// LTC from libltc's encoder, 8-bit samples turned into floats.
Encoded encode(double fps, LTC_TV_STANDARD standard, int frames, double dBFS, int startHour = 10,
               bool reversed = false) {
  Encoded out;
  LTCEncoder* e = ltc_encoder_create(kRate, fps, standard, 0);
  ltc_encoder_set_volume(e, dBFS);
  SMPTETimecode st{};
  std::snprintf(st.timezone, sizeof st.timezone, "+0000");
  st.hours = static_cast<unsigned char>(startHour);
  // Starting at 59 minutes 58 seconds makes the hour change after two seconds, which the rate test
  // looks for.
  st.mins = 59;
  st.secs = 58;
  st.frame = 0;
  ltc_encoder_set_timecode(e, &st);
  const bool df = std::fabs(fps - 29.97) < 0.01;
  for (int f = 0; f < frames; ++f) {
    // The time is read before the frame is encoded and advanced only at the end of the loop, so it
    // is the one this frame carries.
    ltc_encoder_get_timecode(e, &st);
    out.written.push_back({st.hours, st.mins, st.secs, st.frame, df});
    if (reversed) {
      // For reverse play the bytes go out from last to first, and the negative speed makes libltc
      // reverse the bits within each.
      for (int b = 9; b >= 0; --b) ltc_encoder_encode_byte(e, b, -1.0);
    } else {
      ltc_encoder_encode_frame(e);
    }
    ltcsnd_sample_t* buf = nullptr;
    // The last argument empties the encoder's buffer after the read, so each pass gets only its
    // own frame.
    const int n = ltc_encoder_get_bufferptr(e, &buf, 1);
    // Samples are unsigned bytes centred on 128: 128 becomes 0 and 255 becomes 1.
    for (int i = 0; i < n; ++i) out.samples.push_back((static_cast<float>(buf[i]) - 128.0f) / 127.0f);
    out.frameEnds.push_back(out.samples.size());
    ltc_encoder_inc_timecode(e);
  }
  ltc_encoder_free(e);
  return out;
}

// One decoder takes all the slices, so bits and frames that cross a slice border must survive it.
// The last slice may be shorter.
std::vector<LTCDecoder::Frame> decodeInBlocks(LTCDecoder& d, const std::vector<float>& x, std::size_t block = 4096) {
  std::vector<LTCDecoder::Frame> all;
  for (std::size_t i = 0; i < x.size(); i += block) {
    const auto part = d.feed(std::span<const float>(x).subspan(i, std::min(block, x.size() - i)));
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Every decoded frame names a frame that was written, in order, and ends
// where that frame ended.
void expectFaithful(const std::vector<LTCDecoder::Frame>& got, const Encoded& enc) {
  // k only moves forward, so decoded frames may have gaps between them but can neither repeat nor
  // come out of order.
  std::size_t k = 0;
  for (const auto& f : got) {
    while (k < enc.written.size() && !(enc.written[k] == f.timecode)) ++k;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_LT(k, enc.written.size()) << "not written: " << f.timecode.text();
    // The frame's end is the transition that opens the next frame.
    EXPECT_NEAR(static_cast<double>(f.endSample), static_cast<double>(enc.frameEnds[k]), 3.0) << f.timecode.text();
    ++k;
  }
}

// fps goes to the encoder, and standardRate is the value the decoder must settle on. df is both
// the flag expected in each frame and the argument to standardRate.
struct RateCase {
  const char* name;
  double fps;
  LTC_TV_STANDARD standard;
  bool df;
  double standardRate;
};

class LTCRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(LTCRates, ReadsWhatTheEncoderWroteAtMinus30dBFS) {
  const auto& c = GetParam();
  // -30 dBFS is a peak of about 0.032, not far above the decoder's 0.02 threshold.
  const auto enc = encode(c.fps, c.standard, 120, -30);
  LTCDecoder d(kRate);
  const auto got = decodeInBlocks(d, enc.samples);
  expectFaithful(got, enc);
  // Up to two frames may be missing: one while the decoder locks on, and the last, which has no
  // transition after it.
  EXPECT_GE(got.size(), enc.written.size() - 2);
  for (const auto& f : got) EXPECT_EQ(f.timecode.dropFrame, c.df);
  ASSERT_TRUE(d.standardRate(c.df));
  EXPECT_DOUBLE_EQ(*d.standardRate(c.df), c.standardRate);
  EXPECT_NEAR(*d.measuredRate(), c.fps, 0.01);
  // The minute boundary crossed at 10:59:59 is read in the rate's own count.
  bool sawHour = false;
  for (const auto& f : got) sawHour |= f.timecode.hours == 11;
  EXPECT_TRUE(sawHour);
}

TEST_P(LTCRates, NoiseBurstsAndDropoutsLoseOnlyTheirFramesAndNotTheRate) {
  const auto& c = GetParam();
  auto enc = encode(c.fps, c.standard, 200, -30);
  std::mt19937 rng(4);
  // The noise has a spread of 0.3, roughly ten times the signal's peak, so it causes false
  // crossings.
  std::normal_distribution<float> noise(0, 0.3f);
  const std::size_t n = enc.samples.size();
  for (std::size_t at : {n / 5, n / 2}) {  // 4 ms noise bursts
    for (std::size_t i = at; i < at + 192; ++i) enc.samples[i] += noise(rng);
  }
  for (std::size_t i = 2 * n / 3; i < 2 * n / 3 + 9600; ++i) enc.samples[i] = 0;  // 0.2 s dropout
  LTCDecoder d(kRate);
  // 1000 samples are fewer than any of these frames holds, so each frame is split between calls.
  const auto got = decodeInBlocks(d, enc.samples, 1000);
  expectFaithful(got, enc);
  EXPECT_GE(got.size(), enc.written.size() - 20);
  // The last frame written has no transition after it to end it.
  EXPECT_EQ(got.back().timecode, enc.written[enc.written.size() - 2]);
  ASSERT_TRUE(d.standardRate(c.df));
  EXPECT_DOUBLE_EQ(*d.standardRate(c.df), c.standardRate);
}

// The names become part of the test names, where GoogleTest allows no dot, hence fps2997df.
INSTANTIATE_TEST_SUITE_P(Rates, LTCRates,
                         ::testing::Values(RateCase{"fps24", 24, LTC_TV_FILM_24, false, 24},
                                           RateCase{"fps25", 25, LTC_TV_625_50, false, 25},
                                           RateCase{"fps2997df", 30000.0 / 1001.0, LTC_TV_525_60, true, 30000.0 / 1001.0},
                                           RateCase{"fps30", 30, LTC_TV_1125_60, false, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LTCDecoder, OneMissedFrameOrAShortDropoutDoesNotChangeTheRate) {
  // The plain mean of the intervals would read 29.97 here and 23.976 below.
  auto at30 = encode(30, LTC_TV_1125_60, 40, -10);
  // This silences the whole of frame 21. The interval across it is at least two frames, about 3200
  // samples, over the limit of 1.5 x 1600 = 2400.
  for (std::size_t i = at30.frameEnds[20]; i < at30.frameEnds[21]; ++i) at30.samples[i] = 0;
  LTCDecoder d30(kRate);
  decodeInBlocks(d30, at30.samples);
  EXPECT_DOUBLE_EQ(*d30.standardRate(false), 30);
  EXPECT_NEAR(*d30.measuredRate(), 30, 0.001);

  auto at25 = encode(25, LTC_TV_625_50, 40, -10);
  const std::size_t from = at25.frameEnds[20];
  // 9600 samples are five frames of 1920 at 25 fps.
  for (std::size_t i = from; i < from + 9600; ++i) at25.samples[i] = 0;
  LTCDecoder d25(kRate);
  decodeInBlocks(d25, at25.samples);
  EXPECT_DOUBLE_EQ(*d25.standardRate(false), 25);
}

TEST(LTCDecoder, RateNeedsEightIntervals) {
  const auto enc = encode(25, LTC_TV_625_50, 40, -10);
  LTCDecoder d(kRate);
  std::size_t frames = 0;
  std::optional<double> rateAtEight, rateAtNine;
  for (std::size_t i = 0; i < enc.samples.size() && frames < 9; ++i) {
    // Feeding one sample at a time lets the rate be read as soon as a frame completes. Eight
    // frames give seven intervals, one too few; the ninth gives the eighth.
    frames += d.feed(std::span<const float>(&enc.samples[i], 1)).size();
    if (frames == 8) rateAtEight = d.standardRate(false);
    if (frames == 9) rateAtNine = d.standardRate(false);
  }
  // The first frame may go to locking on; count intervals, not frames written.
  EXPECT_FALSE(rateAtEight);
  ASSERT_TRUE(rateAtNine);
  EXPECT_EQ(*rateAtNine, 25);
  // The drop-frame flag decides the answer even though the signal runs at 25 fps.
  EXPECT_DOUBLE_EQ(*d.standardRate(true), 30000.0 / 1001.0);
}

TEST(LTCDecoder, QuietBackwardsAndOutOfRangeSignalsGiveNoFrames) {
  std::vector<float> quiet(48000);
  // Changes every 12 samples would pass for half bits, but a level of 0.019 stays below the 0.02
  // threshold, so no crossing is seen.
  for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] = (i / 12) % 2 ? 0.019f : -0.019f;
  LTCDecoder a(kRate);
  EXPECT_TRUE(a.feed(quiet).empty());

  // Played backwards, the sync word's bits arrive in the opposite order and do not match.
  const auto back = encode(25, LTC_TV_625_50, 50, -10, 10, true);
  LTCDecoder b(kRate);
  EXPECT_TRUE(decodeInBlocks(b, back.samples).empty());

  // Hours 25 never come back as frames, but their spacing still gives a rate.
  LTCEncoder* e = ltc_encoder_create(kRate, 25, LTC_TV_625_50, 0);
  LTCFrame f{};
  ltc_encoder_get_frame(e, &f);
  f.hours_tens = 2;
  f.hours_units = 5;
  std::vector<float> x;
  // The same frame sent 15 times gives up to 14 intervals, enough for a rate although the hour of
  // 25 is rejected each time.
  for (int k = 0; k < 15; ++k) {
    ltc_encoder_set_frame(e, &f);
    ltc_encoder_encode_frame(e);
    ltcsnd_sample_t* buf = nullptr;
    const int n = ltc_encoder_get_bufferptr(e, &buf, 1);
    for (int i = 0; i < n; ++i) x.push_back((static_cast<float>(buf[i]) - 128.0f) / 127.0f);
  }
  ltc_encoder_free(e);
  LTCDecoder c(kRate);
  EXPECT_TRUE(decodeInBlocks(c, x).empty());
  ASSERT_TRUE(c.standardRate(false));
  EXPECT_EQ(*c.standardRate(false), 25);
}

}  // namespace ltc_decoder_test
}  // namespace corvel::core
