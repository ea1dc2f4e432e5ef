// CohereMelSpectrogram: the Cohere encoder's front end. 16 kHz mono samples
// become log-mel energies on a Slaney mel scale, normalised per mel bin over
// the frames that carry audio, with the frames beyond the audio set to zero;
// `padOrTruncate` brings such a matrix to the encoder's fixed length.
//
// The spectrum is the plain discrete Fourier transform of each windowed
// frame (FFTW's real forward transform, unscaled), which is what the model was
// trained on. Window, filter bank and FFT plan are made once; the object is
// immutable afterwards and `compute` may run on several threads at once (each
// call owns its buffers).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace voxlet {

class CohereMelSpectrogram final {
 public:
  struct Config {
    int sampleRate;
    int winLength;     // 257 ... 512 for the model's 512-point FFT
    int hopLength;     // at least 1
    int nMels;
    float fMin;
    float fMax;
    float preemph;     // 0 switches pre-emphasis off
    float magPower;    // exponent of each magnitude (2: a power spectrum)
    float logZeroGuard;  // added before the logarithm
    float cmvnEpsilon;   // added to each bin's standard deviation
  };

  // `mel` has nMels rows of one value per frame; the first `validFrames`
  // frames carry audio.
  struct Output {
    std::vector<std::vector<float>> mel;
    int validFrames = 0;
  };

  explicit CohereMelSpectrogram(Config config);
  ~CohereMelSpectrogram();
  CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
  CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

  // Never fails, for any audio content; no samples give one zero frame.
  Output compute(std::span<const float> audio) const;
  // samples ÷ hop, rounded down (negative counts as 0).
  int validFrameCount(int64_t samples) const;

  // The matrix cut or zero-padded to `fixedFrames` columns, and the feature
  // length min(validFrames, fixedFrames). A matrix without rows comes back
  // unchanged with length 0.
  static std::pair<std::vector<std::vector<float>>, int> padOrTruncate(std::vector<std::vector<float>> mel,
                                                                       int validFrames, int fixedFrames);

  const Config& config() const { return config_; }
  int nFFT() const { return nFFT_; }
  const std::vector<float>& paddedWindow() const { return paddedWindow_; }
  const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

 private:
  struct Plan;

  Config config_;
  int nFFT_;
  std::vector<float> paddedWindow_;
  std::vector<std::vector<float>> melFilter_;
  std::vector<std::pair<int, int>> filterSupport_;  // non-zero bins [first, last) of each filter
  Plan* plan_ = nullptr;
};

}  // namespace voxlet
