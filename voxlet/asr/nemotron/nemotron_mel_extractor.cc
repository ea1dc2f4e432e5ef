/*
 * Sets up a spectrogram engine with fixed 16 kHz settings and turns its frame-by-frame output into
 * the bins-by-frames array the encoders take.
 */
#include "voxlet/asr/nemotron/nemotron_mel_extractor.h"

#include <stdexcept>

namespace voxlet {

NemotronMelExtractor NemotronMelExtractor::make(int64_t nMels) {
  if (nMels < 1 || nMels > 4096) throw std::invalid_argument("Mel bin count out of range");
  NemotronMelExtractor e;
  e.mel = std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(nMels), 512, 160, 400, 0.97f, 1,
                                                5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive, false);
  e.nMels = nMels;
  e.hopLength = 160;
  return e;
}

ml::MLMultiArrayPtr NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
  auto flat = mel->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  const int64_t frames = flat.numFrames;
  const int64_t bins = nMels;
  auto out = ml::MLMultiArray::make({1, bins, frames}, ml::MLMultiArrayDataType::float32);
  float* dst = out->data<float>();
  const float* src = flat.mel.data();
  // The engine keeps each frame's bins together, the output each bin's frames. With 128 bins and
  // 57 frames, bin 2 of frame 3 moves from index 386 to 117.
  for (int64_t t = 0; t < frames; ++t)
    for (int64_t m = 0; m < bins; ++m) dst[m * frames + t] = src[t * bins + m];
  return out;
}

}  // namespace voxlet
