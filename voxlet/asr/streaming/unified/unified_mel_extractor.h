// UnifiedMelExtractor: the log-mel front end of the Parakeet Unified
// encoders. It turns one fixed-size window of 16 kHz samples (real audio at
// the start, zeros after it) into the encoder's "mel" [1, nMels, totalFrames]
// with every bin normalised over the frames of real audio, and "mel_length".
//
// A value sharing one mel spectrogram object, which keeps its FFT set-up and
// buffers: owned by one recognizer and used from one operation at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/shared/audio_mel_spectrogram.h"

namespace voxlet {

struct UnifiedMelExtractor {
  std::shared_ptr<AudioMelSpectrogram> mel;
  int64_t nMels = 128;
  int64_t hopLength = 160;
  int64_t windowSamples = 0;
  int64_t totalFrames = 0;

  // 512-point FFT, 160-sample hop, 400-sample symmetric Hann window,
  // pre-emphasis 0.97, log(x + 2^-24); totalFrames = window / 160 + 1.
  static UnifiedMelExtractor make(int64_t melFeatures, int64_t windowSamples);

  struct Features {
    ml::MLMultiArrayPtr mel;     // float32 [1, nMels, totalFrames], bin-major
    ml::MLMultiArrayPtr length;  // int32 [1]: the frames of real audio
  };
  // `window` holds exactly windowSamples samples, the first `validCount` real.
  Features features(const std::vector<float>& window, int64_t validCount) const;
};

}  // namespace voxlet
