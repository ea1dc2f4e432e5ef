// LuxTtsMelExtractor: the voice prompt (mono float samples at 24 kHz) as
// frames of 100 natural-log mel magnitudes, the conditioning of the LuxTts
// flow decoder. Reflect-padded STFT (1024-point periodic Hann window, hop 256)
// over FFTW, an HTK mel filterbank without normalization, a floor of 1e-7 and
// the natural logarithm. No resampling, scaling or normalization of its own.
//
// The window and the filterbank are built once per process and shared; each
// extractor owns one FFTW plan (made and destroyed under the package's
// planner lock) and is used by one thread at a time. Never throws: too short
// a signal, or a plan FFTW refuses, gives no frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace voxlet::tts {

class LuxTtsMelExtractor {
 public:
  LuxTtsMelExtractor();
  ~LuxTtsMelExtractor();
  LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
  LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

  // Frames in time order, 100 values each.
  std::vector<std::vector<float>> extract(const std::vector<float>& audio) const;
  // The frames extract() gives for that many samples: (n + 128) / 256.
  static int64_t frameCount(int64_t sampleCount) { return (sampleCount + 128) / 256; }

  const int nFFT = 1024;
  const int hop = 256;
  const int nMels = 100;
  const int sampleRate = 24000;
  const std::vector<float>& hannWindow;
  const std::vector<float>& melFilterbankFlat;  // nMels × 513, row-major

  static std::vector<float> periodicHannWindow(int length);
  static std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

}  // namespace voxlet::tts
