// StyleTTS2MelExtractor: the reference recording (24 kHz mono) to the
// normalised log-mel spectrogram the StyleTTS2 reference encoder takes: a
// reflect-padded STFT with a periodic Hann window centred in the DFT frame,
// power spectrum, HTK mel filterbank (laid out for the filter sample rate),
// then (ln(eps + v) − mean) / std per band.
//
// Fixed after construction. compute() only reads the fields and allocates
// its own buffers, so calls may run on several threads at once; the FFTW
// plan is made and destroyed under the package's planner lock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace voxlet::tts {

class StyleTTS2MelExtractor final {
 public:
  // Throws StyleTTS2Error (invalidArgument) for an analysis that cannot run:
  // nFFT or hop not positive, a window longer than nFFT, no bands.
  StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                        float logEpsilon);
  // The engine's analysis (2048, 1200, 300, 80 bands on a 16 kHz layout, −4, 4, 1e-5).
  static StyleTTS2MelExtractor standard();
  ~StyleTTS2MelExtractor();
  StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor(StyleTTS2MelExtractor&& other) noexcept;

  struct Mel {
    std::vector<float> mel;  // nMels × frames, band-major
    int64_t frames = 0;
  };
  Mel compute(const std::vector<float>& audio) const;

  const std::vector<float>& window() const { return window_; }
  const std::vector<float>& melFilterbankFlat() const { return filterbank_; }
  int nFreqBins() const { return nFFT_ / 2 + 1; }

  static std::vector<float> hannWindowPadded(int winLength, int nFFT);
  static std::vector<float> htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax);
  static std::vector<float> reflectPad(const std::vector<float>& x, int pad);

 private:
  int nFFT_, winLength_, hopLength_, nMels_;
  float mean_, std_, logEps_;
  std::vector<float> window_;
  std::vector<float> filterbank_;
  std::vector<std::pair<int, int>> bandRanges_;  // first and one-past-last non-zero bin
  void* plan_ = nullptr;                          // fftwf_plan
};

}  // namespace voxlet::tts
