// AudioMelSpectrogram: log-mel features for the package's models, computed on
// the CPU in single precision (FFTW for the transform).
//
// One object is configured once and then computes features for many chunks;
// it keeps its window, filterbank, transform plan and scratch buffers for its
// whole life. It is not safe for concurrent use: each engine owns one and uses
// it from one thread at a time. Computations never throw; construction refuses
// settings that would read or write outside its buffers (a window longer than
// the transform, a hop below 1) with std::invalid_argument.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace voxlet {

class AudioMelSpectrogram {
 public:
  enum class PaddingMode { center, prePadded };
  enum class LogFloorMode { additive, clamped };
  static constexpr float defaultPreemph = 0.97f;

  struct FlatResult {
    std::vector<float> mel;
    int melLength = 0;  // real frames
    int numFrames = 0;  // frames after rounding up to padTo
  };
  struct Result3D {
    std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
    int melLength = 0;
  };

  AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength, float preemph, int padTo,
                      float logFloor, LogFloorMode logFloorMode, bool windowPeriodic);
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  // Mel-major: band j of frame i at j × numFrames + i. Centre padding of nFFT/2
  // zeros; the first sample is pre-emphasised against lastAudioSample.
  FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);
  // Frame-major: band j of frame i at i × nMels + j.
  FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                   std::optional<int> expectedFrameCount);
  FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0) {
    return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
  }
  // No padding, no pre-emphasis, window at the start of each transform frame.
  Result3D compute(std::span<const float> audio);

  const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
  const std::vector<float>& getHannWindow() const { return hannWindow_; }
  int sampleRate() const { return sampleRate_; }
  int nMels() const { return nMels_; }
  int nFFT() const { return nFFT_; }
  int hopLength() const { return hopLength_; }
  int winLength() const { return winLength_; }
  int padTo() const { return padTo_; }
  float fMin() const { return fMin_; }
  float fMax() const { return fMax_; }

 private:
  struct Plan;
  // Power spectrum of frame_ into powerSpec_ (zeros without a plan).
  void powerSpectrum();
  // The nMels log-mel values of powerSpec_, each written to out[j × stride].
  void melBands(float* out, int64_t stride);
  float logWithFloor(float value) const;
  // Frames of step 6 of the flat layouts over a padded buffer.
  void frames(const std::vector<float>& padded, int frameCount, float* out, int64_t frameStride, int64_t bandStride);

  int sampleRate_, nFFT_, hopLength_, winLength_;
  float fMin_, fMax_, preemph_, logFloor_;
  LogFloorMode logFloorMode_;
  float padValue_ = 0;
  int nMels_, padTo_;
  bool windowPeriodic_;
  std::vector<float> hannWindow_;
  std::vector<std::vector<float>> melFilterbank_;
  std::vector<float> melFilterbankFlat_;
  // First and one-past-last non-zero bin of each filter: the product skips the zeros.
  std::vector<std::pair<int, int>> filterSupport_;
  Plan* plan_ = nullptr;
  float* frame_ = nullptr;      // nFFT, transform input
  void* spectrum_ = nullptr;    // nFFT/2 + 1 complex values
  std::vector<float> powerSpec_;
};

}  // namespace voxlet
