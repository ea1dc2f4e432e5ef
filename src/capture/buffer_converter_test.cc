#include "src/capture/buffer_converter.h"

#include <gtest/gtest.h>

#include "src/capture/testing/capture_test_support.h"

namespace corvel::capture {
namespace {

using testing::planarBuffer;
using testing::sine;

const voxlet::AudioFormat kCanonical = voxlet::AudioFormat::monoFloat(48000);

TEST(BufferConverter, ABufferAlreadyInTheOutputFormatComesBackItself) {
  BufferConverter converter(kCanonical);
  const auto buffer = planarBuffer({{0.1f, 0.2f, 0.3f}}, 48000);
  EXPECT_EQ(converter.convert(buffer), &buffer);
}

TEST(BufferConverter, MixesTheChosenChannelsToTheirMean) {
  const auto buffer = planarBuffer({{1, 1}, {0.5f, 0.5f}, {-1, 0}, {0.25f, 0.25f}}, 48000);
  struct Case {
    std::optional<std::vector<int>> channels;
    std::vector<float> expected;
  };
  for (const Case& c : {Case{std::nullopt, {0.1875f, 0.4375f}}, Case{std::vector<int>{0, 1}, {0.75f, 0.75f}},
                        Case{std::vector<int>{3}, {0.25f, 0.25f}}, Case{std::vector<int>{1, 9, -1}, {0.5f, 0.5f}},
                        Case{std::vector<int>{}, {0, 0}}}) {
    BufferConverter converter(kCanonical);
    const auto* out = c.channels ? converter.convert(buffer, std::span<const int>(*c.channels)) : converter.convert(buffer);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->frameLength(), 2u);
    EXPECT_FLOAT_EQ(out->floatChannel(0)[0], c.expected[0]);
    EXPECT_FLOAT_EQ(out->floatChannel(0)[1], c.expected[1]);
  }
}

TEST(BufferConverter, ResamplesAStreamWithoutGapsBetweenBuffers) {
  // 44.1 kHz in 4096-frame buffers: the output joins up to one smooth tone of
  // the right length, as if converted in one piece.
  const auto tone = sine(44100 * 2, 44100, 440, 0.5);
  BufferConverter converter(kCanonical);
  std::vector<float> joined;
  for (std::size_t at = 0; at + 4096 <= tone.size(); at += 4096) {
    std::vector<float> part(tone.begin() + static_cast<long>(at), tone.begin() + static_cast<long>(at + 4096));
    const auto* out = converter.convert(planarBuffer({part}, 44100));
    if (out) joined.insert(joined.end(), out->floatChannel(0), out->floatChannel(0) + out->frameLength());
  }
  const double expected = std::floor(tone.size() / 4096.0) * 4096 * 48000 / 44100;
  EXPECT_NEAR(static_cast<double>(joined.size()), expected, 1200);  // less the resampler's delay
  // A 440 Hz tone at 48 kHz moves at most 2π·440/48000 × 0.5 per sample.
  double largestStep = 0;
  for (std::size_t i = 2000; i + 1 < joined.size(); ++i) largestStep = std::max(largestStep, std::fabs(static_cast<double>(joined[i + 1] - joined[i])));
  EXPECT_LT(largestStep, 0.03);
}

TEST(BufferConverter, EveryBufferOfAStreamIsConvertedWhateverTheRatesAndSizes) {
  // Nothing of the input may be lost, whether the converter shrinks, grows
  // or holds back part of what it made.
  struct Case {
    double from, to;
    std::size_t frames;
  };
  for (const Case& c : {Case{96000, 48000, 1024}, Case{96000, 48000, 128}, Case{192000, 48000, 512},
                        Case{44100, 48000, 256}, Case{22050, 48000, 1000}, Case{48000, 16000, 1024},
                        Case{8000, 48000, 160}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " in " + std::to_string(c.frames));
    // What the output lacks after a stream of the given length: only what
    // the resampler still holds (which comes and goes), never a share of the
    // stream that grows with its length.
    auto shortfall = [&](double seconds) {
      const auto tone = sine(static_cast<std::size_t>(c.from * seconds), c.from, 440, 0.5);
      BufferConverter converter(voxlet::AudioFormat::monoFloat(c.to));
      std::size_t made = 0;
      std::size_t given = 0;
      for (std::size_t at = 0; at + c.frames <= tone.size(); at += c.frames) {
        std::vector<float> part(tone.begin() + static_cast<long>(at), tone.begin() + static_cast<long>(at + c.frames));
        given += c.frames;
        if (const auto* out = converter.convert(planarBuffer({part}, c.from))) made += out->frameLength();
      }
      return static_cast<double>(given) * c.to / c.from - static_cast<double>(made);
    };
    const double after2 = shortfall(2);
    const double after4 = shortfall(4);
    for (const double shortfall : {after2, after4}) {
      EXPECT_GE(shortfall, -1);
      EXPECT_LT(shortfall, 0.15 * c.to);
    }
  }
}

// What the resampler holds back when the device rate changes, or when the
// stream ends, comes out: the output is as long as the input, nothing lost.
TEST(BufferConverter, NothingHeldInTheResamplerIsLostAtARateChangeOrAFlush) {
  const auto frames = [](const voxlet::AudioPCMBuffer* b) {
    return b ? static_cast<std::int64_t>(b->frameLength()) : 0;
  };
  for (const double first : {44100.0, 96000.0, 16000.0}) {
    BufferConverter converter(voxlet::AudioFormat::monoFloat(48000));
    std::int64_t made = 0;
    for (int i = 0; i < 10; ++i) made += frames(converter.convert(planarBuffer({sine(4096, first, 440, 0.5)}, first)));
    const double expectedFirst = 10 * 4096 * 48000 / first;
    EXPECT_LT(made, expectedFirst - 100) << first << ": a resampler holds some back";
    // The device comes back at the output's rate: the old stream's tail first.
    const auto* joined = converter.convert(planarBuffer({std::vector<float>(4096, 0.25f)}, 48000));
    made += frames(joined);
    EXPECT_NEAR(static_cast<double>(made), expectedFirst + 4096, 2) << first;
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->floatChannel(0)[joined->frameLength() - 1], 0.25f) << "the new buffer comes last";
    EXPECT_EQ(converter.flush(), nullptr) << "nothing is held at the output's own rate";

    // Another rate, then the end of the stream.
    made = 0;
    for (int i = 0; i < 10; ++i) made += frames(converter.convert(planarBuffer({sine(4096, first, 440, 0.5)}, first)));
    made += frames(converter.flush());
    EXPECT_NEAR(static_cast<double>(made), expectedFirst, 2) << first;
    EXPECT_EQ(converter.flush(), nullptr);
  }
}

TEST(BufferConverter, ConvertsOtherSampleTypesAndLayouts) {
  voxlet::AudioFormat interleaved{voxlet::CommonFormat::pcmFloat32, 48000, 2, true};
  voxlet::AudioPCMBuffer stereo(interleaved, 4);
  stereo.setFrameLength(4);
  auto* data = reinterpret_cast<float*>(stereo.buffers()[0].data());
  for (int i = 0; i < 8; ++i) data[i] = i % 2 == 0 ? 0.5f : 0.25f;
  BufferConverter converter(kCanonical);
  const auto* out = converter.convert(stereo);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->frameLength(), 4u);
  EXPECT_FLOAT_EQ(out->floatChannel(0)[3], 0.375f);

  voxlet::AudioPCMBuffer ints(voxlet::AudioFormat{voxlet::CommonFormat::pcmInt16, 48000, 1, false}, 2);
  ints.setFrameLength(2);
  reinterpret_cast<std::int16_t*>(ints.buffers()[0].data())[0] = 16384;
  const auto* fromInts = converter.convert(ints);
  ASSERT_NE(fromInts, nullptr);
  EXPECT_FLOAT_EQ(fromInts->floatChannel(0)[0], 0.5f);
}

}  // namespace
}  // namespace corvel::capture
