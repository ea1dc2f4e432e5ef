/*
 * Checks that cutting a stream into uneven buffers does not change the resampled result, and that
 * unsupported formats are refused. streamThrough() plays both producer and consumer: its block
 * hands out slices of a sample vector, and a loop calls convert() until the end of the stream,
 * collecting the output. The first test compares a one-piece run with a many-piece run; the second
 * covers make() and a mismatched input buffer.
 */
#include "voxlet/shared/audio_format_converter.h"

#include <cmath>

#include <gtest/gtest.h>

#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

using Status = AudioFormatConverter::OutputStatus;

// Feeds `pieces` (frame counts) of `samples` through one converter and drains it.
std::vector<float> streamThrough(const std::vector<float>& samples, const std::vector<size_t>& pieces, double from,
                                 double to) {
  auto converter = AudioFormatConverter::make(AudioFormat::monoFloat(from), AudioFormat::monoFloat(to),
                                              AudioFormatConverter::Quality::mastering);
  EXPECT_TRUE(converter);
  std::vector<float> out;
  // Small enough that output is left over between calls: 32000 frames in one input buffer take 42
  // calls to drain.
  AudioPCMBuffer output(AudioFormat::monoFloat(to), 777);
  size_t at = 0, piece = 0;
  // Lives outside the block because the block returns a pointer into it. Replacing it on the next
  // request is fine, since convert() has consumed the old buffer by then.
  std::optional<AudioPCMBuffer> input;
  auto block = [&](uint32_t, AudioFormatConverter::InputStatus& status) -> const AudioPCMBuffer* {
    if (at >= samples.size()) {
      status = AudioFormatConverter::InputStatus::endOfStream;
      return nullptr;
    }
    // The sizes repeat in a cycle and the last one is cut to what remains. For 88200 samples in
    // the test below, the third round's 30000 becomes 11947.
    size_t n = std::min(pieces[piece++ % pieces.size()], samples.size() - at);
    input.emplace(AudioFormat::monoFloat(from), static_cast<uint32_t>(n));
    input->setFrameLength(static_cast<uint32_t>(n));
    std::copy_n(samples.begin() + static_cast<long>(at), n, input->floatChannelData()[0]);
    at += n;
    status = AudioFormatConverter::InputStatus::haveData;
    return &*input;
  };
  Status status;
  do {
    status = converter->convert(output, block);
    EXPECT_NE(status, Status::error);
    // Collected before the status is tested, because the endOfStream call can still carry frames.
    out.insert(out.end(), output.floatChannelData()[0], output.floatChannelData()[0] + output.frameLength());
  } while (status != Status::endOfStream);
  return out;
}

TEST(AudioFormatConverter, ResamplerStateCarriesAcrossBuffers) {
  std::vector<float> x(44100 * 2);
  // Both tones lie below 8000 Hz, half the target rate, so they survive the resampling.
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 1234 * static_cast<double>(i) / 44100) +
                              0.2 * std::sin(2 * M_PI * 5000 * static_cast<double>(i) / 44100));
  auto whole = streamThrough(x, {x.size()}, 44100, 16000);
  auto pieces = streamThrough(x, {1000, 4410, 7, 30000, 1}, 44100, 16000);
  // Two seconds at 16000 Hz.
  EXPECT_NEAR(static_cast<double>(whole.size()), 32000, 1);
  ASSERT_EQ(pieces.size(), whole.size());
  // 120 dB allows an error of about a millionth of the signal's amplitude; a filter restarted at
  // each join would miss that by far.
  EXPECT_GT(testing::snrDecibels(pieces, whole), 120.0);
}

TEST(AudioFormatConverter, RefusesWhatItCannotConvert) {
  EXPECT_FALSE(AudioFormatConverter::make(AudioFormat::monoFloat(48000), AudioFormat{CommonFormat::pcmInt16, 16000, 1, false}));
  EXPECT_FALSE(AudioFormatConverter::make(AudioFormat{CommonFormat::pcmFloat32, 48000, 3, false},
                                          AudioFormat{CommonFormat::pcmFloat32, 16000, 2, false}));
  EXPECT_FALSE(AudioFormatConverter::make(AudioFormat::monoFloat(48000), AudioFormat::monoFloat(0)));
  EXPECT_FALSE(AudioFormatConverter::make(AudioFormat::monoFloat(NAN), AudioFormat::monoFloat(16000)));

  // An input buffer in another format than announced is an error, not garbage.
  auto converter = AudioFormatConverter::make(AudioFormat::monoFloat(48000), AudioFormat::monoFloat(16000));
  // Rate and channel count match the announced format, so the sample type alone has to trigger the
  // error.
  AudioPCMBuffer wrong(AudioFormat{CommonFormat::pcmInt16, 48000, 1, false}, 10);
  wrong.setFrameLength(10);
  AudioPCMBuffer output(AudioFormat::monoFloat(16000), 100);
  std::string error;
  auto status = converter->convert(output, [&](uint32_t, AudioFormatConverter::InputStatus& s) -> const AudioPCMBuffer* {
    s = AudioFormatConverter::InputStatus::haveData;
    return &wrong;
  }, &error);
  EXPECT_EQ(status, Status::error);
  EXPECT_NE(error.find("does not match"), std::string::npos);
}

}  // namespace
}  // namespace voxlet
