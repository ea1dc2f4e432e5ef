#include "voxlet/asr/nemotron/nemotron_mel_extractor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace voxlet {
namespace {

TEST(NemotronMelExtractorTest, FramesBinsAndLayout) {
  const auto e = NemotronMelExtractor::make(128);
  EXPECT_EQ(e.mel->nFFT(), 512);
  EXPECT_EQ(e.mel->winLength(), 400);
  EXPECT_EQ(e.mel->fMax(), 8000);
  struct Case {
    size_t samples;
    int64_t frames;
  };
  for (const Case c : {Case{17920, 113}, Case{35840, 225}, Case{8960, 57}, Case{1, 1}, Case{0, 1}}) {
    auto mel = e.melSpectrogram(std::vector<float>(c.samples, 0.25f));
    EXPECT_EQ(mel->shape(), (std::vector<int64_t>{1, 128, c.frames})) << c.samples;
  }
  auto empty = e.melSpectrogram({});
  for (int64_t i = 0; i < empty->count(); ++i) EXPECT_EQ(empty->data<float>()[i], 0.0f);

  // A tone lands in one bin, laid out bins outermost, frames contiguous, and
  // matches the engine's frame-major values transposed.
  std::vector<float> tone(4000);
  for (size_t n = 0; n < tone.size(); ++n) tone[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * n / 16000));
  auto mel = e.melSpectrogram(tone);
  const auto flat = e.mel->computeFlatTransposed(tone, 0);
  const int64_t frames = mel->shape()[2];
  for (int64_t m = 0; m < 128; ++m)
    for (int64_t t = 0; t < frames; ++t) ASSERT_EQ(mel->data<float>()[m * frames + t], flat.mel[t * 128 + m]);
  // Each call pre-emphasises and pads on its own: two halves are not the whole.
  auto firstHalf = e.melSpectrogram(std::span<const float>(tone).first(2000));
  EXPECT_NE(firstHalf->data<float>()[10 * firstHalf->shape()[2] + 12], mel->data<float>()[10 * frames + 12]);
  EXPECT_THROW(NemotronMelExtractor::make(0), std::invalid_argument);
}

}  // namespace
}  // namespace voxlet
