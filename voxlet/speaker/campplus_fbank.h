// CampPlusFbank: the CAM++ preprocessor's acoustic front end — Kaldi-style
// 80-band log mel filterbank features of 16 kHz audio, with the mean of each
// band over the utterance removed, as the CAM++ network was trained on.
//
// Frames of 25 ms (400 samples) every 10 ms (160), only whole frames (the
// first at sample 0); per frame: the DC offset removed, pre-emphasis 0.97 (the
// first sample against itself), a Povey window, a 512-point power spectrum
// over FFTW, 80 triangular filters evenly spaced on the mel scale
// (1127 ln(1 + f/700)) from 20 Hz to 8 kHz over the 256 bins below Nyquist,
// then the natural logarithm floored at the float epsilon.
//
// The samples are taken as given (the embedder scales them to the 16-bit
// range first). One object keeps its window, filters, plan and scratch; it is
// not safe for concurrent use. Construction and computation never throw
// except std::bad_alloc.
//
// registerCampPlusPreprocessorKernel() makes the front end loadable as a model
// of the kernel backend named "campplus-fbank": input "waveform" [1, N]
// (N ≥ 400), output "features" [1, frames, 80] float32, so a preprocessor
// folder that names it runs on this machine as the published graph does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace voxlet {

class CampPlusFbank {
 public:
  static constexpr int kSampleRate = 16000;
  static constexpr int kFrameLength = 400;
  static constexpr int kFrameShift = 160;
  static constexpr int kFFTSize = 512;
  static constexpr int kMelBins = 80;
  static constexpr float kLowFrequency = 20.0f;
  static constexpr float kPreemphasis = 0.97f;

  CampPlusFbank();
  ~CampPlusFbank();
  CampPlusFbank(const CampPlusFbank&) = delete;
  CampPlusFbank& operator=(const CampPlusFbank&) = delete;

  // 1 + (samples − 400) / 160 whole frames; none below 400 samples.
  static int64_t frameCount(int64_t samples);
  // Frame-major features (frame i, band j at i × 80 + j), mean-normalised per band.
  std::vector<float> compute(std::span<const float> samples);

 private:
  struct Plan;
  std::vector<float> window_;
  std::vector<float> filters_;  // kMelBins × (kFFTSize / 2)
  std::unique_ptr<Plan> plan_;
};

void registerCampPlusPreprocessorKernel();

}  // namespace voxlet
