/*
 * Computes a log-mel matrix for one window, normalises each mel bin over the frames backed by real
 * audio, and returns it with the number of those frames. make() sets up the spectrogram and the
 * sizes that features() depends on, so an extractor has to come from make() before features() can
 * run.
 */
#include "voxlet/asr/streaming/unified/unified_mel_extractor.h"

#include <algorithm>
#include <cmath>

namespace voxlet {

UnifiedMelExtractor UnifiedMelExtractor::make(int64_t melFeatures, int64_t windowSamples) {
  UnifiedMelExtractor e;
  e.mel = std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(melFeatures), 512, 160, 400, 0.97f, 1,
                                                std::ldexp(1.0f, -24), AudioMelSpectrogram::LogFloorMode::additive,
                                                false);
  e.nMels = melFeatures;
  e.hopLength = 160;
  e.windowSamples = windowSamples;
  // Centred frames sit on sample 0 and on each later hop, hence the + 1: 240000 samples give 1501
  // frames.
  e.totalFrames = windowSamples / 160 + 1;
  return e;
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(const std::vector<float>& window,
                                                            int64_t validCount) const {
  const auto flat = mel->computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center,
                                               static_cast<int>(totalFrames));
  const int64_t frames = totalFrames;
  // The extra centred frame is not counted as real audio: 16000 valid samples give 100 frames, not
  // 101.
  const int64_t valid = std::clamp<int64_t>(validCount / hopLength, 0, frames);
  auto out = ml::MLMultiArray::make({1, nMels, frames}, ml::MLMultiArrayDataType::float32);
  float* dst = out->data<float>();  // zero-filled: frames past the real audio stay 0
  // flat.mel is frame-major, so its size over nMels is the number of frames computed; capping by
  // it keeps the reads below in bounds.
  const auto available = static_cast<int64_t>(flat.mel.size()) / std::max<int64_t>(1, nMels);
  const int64_t usable = std::min(valid, available);
  if (usable >= 1) {
    for (int64_t m = 0; m < nMels; ++m) {
      double sum = 0;
      for (int64_t t = 0; t < usable; ++t) sum += flat.mel[static_cast<size_t>(t * nMels + m)];
      const double mean = sum / static_cast<double>(usable);
      double squares = 0;
      for (int64_t t = 0; t < usable; ++t) {
        const double d = flat.mel[static_cast<size_t>(t * nMels + m)] - mean;
        squares += d * d;
      }
      // The divisor is n - 1, held at 1 for a single frame. There the deviation is 0, and the 1e-5
      // turns 0 / 0 into a result of 0.
      const double sigma = std::sqrt(squares / static_cast<double>(std::max<int64_t>(1, usable - 1))) + 1e-5;
      for (int64_t t = 0; t < usable; ++t)
        dst[m * frames + t] = static_cast<float>((flat.mel[static_cast<size_t>(t * nMels + m)] - mean) / sigma);
    }
  }
  auto length = ml::MLMultiArray::make({1}, ml::MLMultiArrayDataType::int32);
  // With no usable frame the length is 0 and the matrix stays all zero.
  length->data<int32_t>()[0] = static_cast<int32_t>(usable);
  return {out, length};
}

}  // namespace voxlet
