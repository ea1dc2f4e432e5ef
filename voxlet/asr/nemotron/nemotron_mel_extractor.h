// NemotronMelExtractor: 16 kHz mono samples to the log-mel features the
// Nemotron streaming encoders take: 512-point transform, 10 ms hop, 25 ms
// symmetric Hann window, pre-emphasis 0.97 against a zero previous sample,
// 0 to 8000 Hz, ln(energy + 2^-24), float32 [1, bins, frames].
//
// The value shares its spectrogram engine by reference, and the engine keeps
// scratch buffers: one extractor serves one caller at a time (the multilingual
// recognizer keeps a second one for the chunk it prepares ahead).
#pragma once

#include <memory>
#include <span>

#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/shared/audio_mel_spectrogram.h"

namespace voxlet {

struct NemotronMelExtractor {
  std::shared_ptr<AudioMelSpectrogram> mel;
  int64_t nMels = 128;
  int64_t hopLength = 160;

  // An extractor with the Nemotron settings and `nMels` bins. Throws
  // std::invalid_argument for fewer than one bin.
  static NemotronMelExtractor make(int64_t nMels);

  // floor((N + 112) / 160) + 1 frames for N > 0 samples, one frame of zeros
  // for none; each call pads its own edges and pre-emphasises its first sample
  // against 0. Throws the array allocation's error.
  ml::MLMultiArrayPtr melSpectrogram(std::span<const float> samples) const;
};

}  // namespace voxlet
