// The frequency bands the test conversation's voices are limited to, and
// where they fall on a mel scale: what the band-energy stand-in models listen
// to. No test framework here, so benchmarks can use it too.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "voxlet/shared/audio_mel_spectrogram.h"

namespace voxlet::testing {

// The frequency band (Hz) each voice is limited to; all fit below 4 kHz.
inline const std::vector<std::pair<double, double>>& conversationBands() {
  static const std::vector<std::pair<double, double>> b{{150, 600}, {1000, 1700}, {2300, 3600}};
  return b;
}

// The mel bins [first, last) whose filter peaks inside [lowHz, highHz].
inline std::pair<int, int> melBinsOfBand(const AudioMelSpectrogram& mel, double lowHz, double highHz) {
  const auto& bank = mel.getFilterbank();
  const double binHz = static_cast<double>(mel.sampleRate()) / mel.nFFT();
  int first = -1, last = -1;
  for (size_t b = 0; b < bank.size(); ++b) {
    const auto peak = std::max_element(bank[b].begin(), bank[b].end()) - bank[b].begin();
    const double hz = static_cast<double>(peak) * binHz;
    if (hz >= lowHz && hz <= highHz) {
      if (first < 0) first = static_cast<int>(b);
      last = static_cast<int>(b) + 1;
    }
  }
  return {first, last};
}

}  // namespace voxlet::testing
