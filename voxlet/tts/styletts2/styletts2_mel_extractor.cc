/*
 * Turns audio samples into a normalised log-mel spectrogram through FFTW. The constructor does the
 * work that does not depend on the audio: window, mel weights, the non-zero range of each band and
 * the transform plan. compute() then pads the signal and, frame by frame, applies the window, runs
 * the plan, sums the power spectrum under each band and scales the logarithm. Creating and
 * destroying the plan take the shared planner lock; running it does not.
 */
#include "voxlet/tts/styletts2/styletts2_mel_extractor.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "voxlet/shared/fftw_planner.h"
#include "voxlet/tts/styletts2/styletts2_constants.h"
#include "voxlet/tts/styletts2/styletts2_error.h"

namespace voxlet::tts {
namespace {

float hzToMel(float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); }
float melToHz(float m) { return 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f); }

// FFTW's own allocator gives the alignment its plans rely on. The plan is made on one set of
// buffers and run on others, so both must come from here and not from a std::vector.
struct FloatBuffer {
  explicit FloatBuffer(size_t n) : data(fftwf_alloc_real(n)) {}
  ~FloatBuffer() { fftwf_free(data); }
  float* data;
};
struct ComplexBuffer {
  explicit ComplexBuffer(size_t n) : data(fftwf_alloc_complex(n)) {}
  ~ComplexBuffer() { fftwf_free(data); }
  fftwf_complex* data;
};

}  // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std),
      logEps_(logEpsilon) {
  // Runs before any table is built, since the code below divides by these values and places the
  // window inside the frame.
  if (nFFT < 2 || winLength < 1 || winLength > nFFT || hopLength < 1 || nMels < 1 || filterSampleRate < 1)
    throw StyleTTS2Error::invalidArgument("the mel analysis needs nFFT ≥ 2, 1 ≤ winLength ≤ nFFT, hop ≥ 1 and bands");
  window_ = hannWindowPadded(winLength, nFFT);
  filterbank_ = htkMelFilterbank(nMels, nFFT, filterSampleRate, 0.0f, float(filterSampleRate) / 2.0f);
  const int bins = nFreqBins();
  // Trims the zero weights at both ends of a band so compute() skips them: a row of 0, 0, 0.5, 1,
  // 0 gives the range 2 to 4. A row with no weight gives bins to bins, an empty loop.
  for (int b = 0; b < nMels; ++b) {
    const float* row = filterbank_.data() + size_t(b) * size_t(bins);
    int first = 0, last = bins;
    while (first < bins && row[first] == 0.0f) ++first;
    while (last > first && row[last - 1] == 0.0f) --last;
    bandRanges_.emplace_back(first, last);
  }
  // These buffers serve planning only and are freed on return. FFTW_ESTIMATE does not read or
  // write them, so they need no initial values.
  FloatBuffer in{size_t(nFFT)};
  ComplexBuffer out{size_t(bins)};
  std::lock_guard lock(fftwPlannerMutex());
  plan_ = fftwf_plan_dft_r2c_1d(nFFT, in.data, out.data, FFTW_ESTIMATE);
}

StyleTTS2MelExtractor StyleTTS2MelExtractor::standard() {
  namespace c = StyleTTS2Constants;
  return StyleTTS2MelExtractor(c::melNFFT, c::melWinLength, c::melHopLength, c::melNMels, c::melFilterSampleRate,
                               c::melLogMean, c::melLogStd, c::melLogEpsilon);
}

// Emptying the source's plan_ leaves one owner, so the plan is destroyed once and the moved-from
// destructor returns early.
StyleTTS2MelExtractor::StyleTTS2MelExtractor(StyleTTS2MelExtractor&& o) noexcept
    : nFFT_(o.nFFT_), winLength_(o.winLength_), hopLength_(o.hopLength_), nMels_(o.nMels_), mean_(o.mean_),
      std_(o.std_), logEps_(o.logEps_), window_(std::move(o.window_)), filterbank_(std::move(o.filterbank_)),
      bandRanges_(std::move(o.bandRanges_)), plan_(std::exchange(o.plan_, nullptr)) {}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() {
  if (!plan_) return;
  std::lock_guard lock(fftwPlannerMutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
  std::vector<float> w(size_t(nFFT), 0.0f);
  // A 1200-sample window in a 2048-sample frame starts at 424, with zeros on both sides.
  const int off = (nFFT - winLength) / 2;
  const float c = std::bit_cast<float>(0x40C90FDAu);
  for (int i = 0; i < winLength; ++i)
    w[size_t(off + i)] = 0.5f * (1.0f - std::cos(float(i) * c / float(winLength)));
  return w;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin,
                                                           float fMax) {
  const int bins = nFFT / 2 + 1;
  // The given rate sets the band layout: at 16000 Hz and nFFT 2048, bins count as 7.8125 Hz apart
  // and the last, 1024, as 8000 Hz.
  const float spacing = float(sampleRate) / float(nFFT);
  const float melMin = hzToMel(fMin), melMax = hzToMel(fMax);
  // Edges are evenly spaced in mel, and band b spans edges b to b + 2, so neighbouring triangles
  // overlap by half. Weights peak at 1 at the centre and are not scaled by bandwidth.
  std::vector<float> hz(size_t(nMels) + 2);
  for (int i = 0; i < nMels + 2; ++i)
    hz[size_t(i)] = melToHz(melMin + (melMax - melMin) * (float(i) / float(nMels + 1)));
  std::vector<float> fb(size_t(nMels) * size_t(bins), 0.0f);
  for (int b = 0; b < nMels; ++b) {
    const float lower = hz[size_t(b)], centre = hz[size_t(b) + 1], upper = hz[size_t(b) + 2];
    for (int k = 0; k < bins; ++k) {
      const float f = float(k) * spacing;
      float w = 0;
      if (f < lower || f > upper) w = 0;
      else if (f <= centre) w = centre - lower > 0 ? (f - lower) / (centre - lower) : 0;
      else w = upper - centre > 0 ? (upper - f) / (upper - centre) : 0;
      fb[size_t(b) * size_t(bins) + size_t(k)] = w > 0 ? w : 0;
    }
  }
  return fb;
}

// Mirrors without repeating the edge sample: 1, 2, 3, 4 with pad 2 becomes 3, 2, 1, 2, 3, 4, 3, 2.
// Input too short to mirror repeats its far end instead, so 5, 6 with pad 3 becomes 6, 6, 6, 5, 6,
// 5, 5, 5. Empty input becomes 2 * pad zeros.
std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& x, int pad) {
  if (pad <= 0) return x;
  const int64_t n = static_cast<int64_t>(x.size());
  if (n == 0) return std::vector<float>(size_t(2 * pad), 0.0f);
  std::vector<float> out;
  out.reserve(size_t(n + 2 * pad));
  for (int i = 0; i < pad; ++i) out.push_back(x[size_t(std::min<int64_t>(pad - i, n - 1))]);
  out.insert(out.end(), x.begin(), x.end());
  for (int t = 0; t < pad; ++t) out.push_back(x[size_t(std::max<int64_t>(n - 2 - t, 0))]);
  return out;
}

StyleTTS2MelExtractor::Mel StyleTTS2MelExtractor::compute(const std::vector<float>& audio) const {
  const auto padded = reflectPad(audio, nFFT_ / 2);
  const int64_t P = static_cast<int64_t>(padded.size());
  Mel result;
  // Reached only by empty audio with an odd nFFT, where the padding adds up to nFFT − 1. With an
  // even nFFT, empty audio still yields one frame.
  if (P < nFFT_) return result;
  // For example, 24000 samples with nFFT 2048 and hop 300 pad to 26048 and give 81 frames.
  const int64_t frames = (P - nFFT_) / hopLength_ + 1;
  const int bins = nFreqBins();
  result.frames = frames;
  result.mel.assign(size_t(nMels_) * size_t(frames), 0.0f);
  FloatBuffer frame{size_t(nFFT_)};
  ComplexBuffer spectrum{size_t(bins)};
  std::vector<float> power(static_cast<size_t>(bins));
  const auto plan = static_cast<fftwf_plan>(plan_);
  for (int64_t j = 0; j < frames; ++j) {
    const float* src = padded.data() + j * hopLength_;
    for (int i = 0; i < nFFT_; ++i) frame.data[i] = src[i] * window_[size_t(i)];
    // The new-array call runs the shared plan on this call's own buffers, which is what lets
    // several threads use one plan.
    fftwf_execute_dft_r2c(plan, frame.data, spectrum.data);
    for (int k = 0; k < bins; ++k) power[size_t(k)] = spectrum.data[k][0] * spectrum.data[k][0] + spectrum.data[k][1] * spectrum.data[k][1];
    for (int b = 0; b < nMels_; ++b) {
      const float* row = filterbank_.data() + size_t(b) * size_t(bins);
      float v = 0;
      for (int k = bandRanges_[size_t(b)].first; k < bandRanges_[size_t(b)].second; ++k) v += row[k] * power[size_t(k)];
      // logEps_ keeps the logarithm finite for silence: with 1e-5, mean −4 and std 4, an empty
      // band comes out near −1.88.
      result.mel[size_t(b) * size_t(frames) + size_t(j)] = (std::log(logEps_ + v) - mean_) / std_;
    }
  }
  return result;
}

}  // namespace voxlet::tts
