/*
 * Computes log-mel features: samples are windowed into frame_, transformed by FFTW into spectrum_,
 * reduced to powerSpec_, then weighted by the mel filters and logged. The constructor builds the
 * window, the filters and the transform plan once, and the compute methods reuse them.
 * computeFlat() and computeFlatTransposed() prepare a padded copy and share frames(), differing in
 * the strides they pass, while compute() fills frame_ itself. All of them overwrite the same
 * scratch buffers, so calls on one object must not overlap.
 */
#include "voxlet/shared/audio_mel_spectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "voxlet/shared/fftw_planner.h"

namespace voxlet {
namespace {

// The mel scale is linear up to 1000 Hz, at kFSp Hz per mel, and logarithmic above. kMinLogMel is
// 1000 / kFSp, so the two parts meet there.
constexpr float kTwoPi = 6.283185f;
constexpr float kFSp = 66.666664f;
constexpr float kMinLogHz = 1000.0f;
constexpr float kMinLogMel = 15.000001f;
constexpr float kLogStep = 0.068751775f;

// For example, 500 Hz is 7.5 mel and 8000 Hz is about 45.25 mel. melToHz() is the inverse and
// switches at the same point.
float hzToMel(float f) { return f < kMinLogHz ? f / kFSp : kMinLogMel + std::log(f / kMinLogHz) / kLogStep; }
float melToHz(float m) { return m < kMinLogMel ? kFSp * m : kMinLogHz * std::exp((m - kMinLogMel) * kLogStep); }

// Expects n of at least 1; the callers return earlier for smaller counts. roundUp(101, 16) is 16 *
// (100 / 16 + 1) = 112.
int roundUp(int n, int multiple) { return multiple * ((n - 1) / multiple + 1); }

}  // namespace

// Keeps the FFTW plan type out of the header.
struct AudioMelSpectrogram::Plan {
  fftwf_plan plan;
};

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMin_(0),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(padTo < 2 ? 1 : padTo),
      windowPeriodic_(windowPeriodic) {
  // These checks run before any buffer is allocated, so a throw here leaves nothing to free.
  if (nFFT < 1) throw std::invalid_argument("Mel spectrogram needs an FFT size of at least 1");
  // frames() writes winLength samples into the nFFT-long frame_, so a longer window would run past
  // its end.
  if (winLength < 0 || winLength > nFFT)
    throw std::invalid_argument("Mel spectrogram window length must lie between 0 and the FFT size");
  // The hop is the divisor in all the frame counts.
  if (hopLength < 1) throw std::invalid_argument("Mel spectrogram hop length must be at least 1");
  if (nMels < 0) throw std::invalid_argument("Mel spectrogram band count must not be negative");
  if (sampleRate <= 0) throw std::invalid_argument("Mel spectrogram sample rate must be positive");

  // Hann window, symmetric or periodic.
  hannWindow_.resize(static_cast<size_t>(winLength));
  // A symmetric window of 400 divides by 399, so its last value returns to 0. The periodic one
  // divides by 400 and peaks exactly at index 200.
  float denominator = static_cast<float>(windowPeriodic ? winLength : winLength - 1);
  for (int i = 0; i < winLength; ++i)
    hannWindow_[static_cast<size_t>(i)] = 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i) / denominator));

  // Slaney mel filterbank with area normalisation.
  int bins = nFFT / 2 + 1;
  float melMin = hzToMel(fMin_), melMax = hzToMel(fMax_);
  // Points evenly spaced in mel. Filter i rises from point i to i + 1 and falls to i + 2, so
  // neighbours overlap, and nMels filters need nMels + 2 points.
  std::vector<float> points(static_cast<size_t>(nMels + 2));
  for (int k = 0; k < nMels + 2; ++k)
    points[static_cast<size_t>(k)] =
        melToHz(melMin + (melMax - melMin) * static_cast<float>(k) / static_cast<float>(nMels + 1));
  melFilterbank_.assign(static_cast<size_t>(nMels), std::vector<float>(static_cast<size_t>(bins), 0.0f));
  filterSupport_.assign(static_cast<size_t>(nMels), {0, 0});
  for (int i = 0; i < nMels; ++i) {
    float left = points[static_cast<size_t>(i)], centre = points[static_cast<size_t>(i + 1)],
          right = points[static_cast<size_t>(i + 2)];
    // Gives each triangle an area of 1 over Hz, so the wider filters at high frequencies get a
    // lower peak.
    float scale = 2.0f / (right - left);
    // Starts as an empty range. A filter so narrow that no bin falls inside it keeps first > last
    // and is stored as {0, 0}.
    int first = bins, last = 0;
    for (int b = 0; b < bins; ++b) {
      float f = static_cast<float>(sampleRate) * static_cast<float>(b) / static_cast<float>(nFFT);
      float w = 0;
      if (left <= f && f < centre)
        w = scale * (f - left) / (centre - left);
      else if (centre <= f && f <= right)
        w = scale * (right - f) / (right - centre);
      melFilterbank_[static_cast<size_t>(i)][static_cast<size_t>(b)] = w;
      if (w != 0) {
        first = std::min(first, b);
        last = b + 1;
      }
    }
    filterSupport_[static_cast<size_t>(i)] = first < last ? std::pair{first, last} : std::pair{0, 0};
  }
  // The same weights in one contiguous block for melBands(); the nested form serves
  // getFilterbank().
  melFilterbankFlat_.reserve(static_cast<size_t>(nMels) * static_cast<size_t>(bins));
  for (const auto& row : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());

  // FFTW's own allocator gives the alignment its SIMD code can use.
  frame_ = fftwf_alloc_real(static_cast<size_t>(nFFT));
  spectrum_ = fftwf_alloc_complex(static_cast<size_t>(bins));
  // The destructor does not run when a constructor throws, so whichever buffer was obtained must
  // be freed here.
  if (!frame_ || !spectrum_) {
    fftwf_free(frame_);
    fftwf_free(spectrum_);
    throw std::bad_alloc();
  }
  std::fill_n(frame_, nFFT, 0.0f);
  powerSpec_.assign(static_cast<size_t>(bins), 0.0f);
  {
    // FFTW's planner must not run in two threads at once, unlike the execution of a plan.
    // Destroying a plan takes the same lock.
    std::lock_guard lock(fftwPlannerMutex());
    fftwf_plan p = fftwf_plan_dft_r2c_1d(nFFT, frame_, static_cast<fftwf_complex*>(spectrum_), FFTW_ESTIMATE);
    // Without a plan, construction still succeeds and powerSpectrum() yields zeros, so computed
    // frames hold the log of the floor.
    if (p) plan_ = new Plan{p};
  }
}

AudioMelSpectrogram::~AudioMelSpectrogram() {
  if (plan_) {
    std::lock_guard lock(fftwPlannerMutex());
    fftwf_destroy_plan(plan_->plan);
    delete plan_;
  }
  fftwf_free(frame_);
  fftwf_free(spectrum_);
}

void AudioMelSpectrogram::powerSpectrum() {
  if (!plan_) {
    std::fill(powerSpec_.begin(), powerSpec_.end(), 0.0f);
    return;
  }
  fftwf_execute(plan_->plan);
  const auto* c = static_cast<const fftwf_complex*>(spectrum_);
  size_t bins = powerSpec_.size();
  // Squared magnitude without scaling: a single sample of 0.5 in the frame gives 0.25 in every
  // bin.
  for (size_t k = 0; k < bins; ++k) powerSpec_[k] = c[k][0] * c[k][0] + c[k][1] * c[k][1];
}

float AudioMelSpectrogram::logWithFloor(float value) const {
  // Both modes return log(logFloor_) for zero energy. Additive shifts every value slightly;
  // clamped leaves values above the floor untouched.
  return logFloorMode_ == LogFloorMode::additive ? std::log(value + logFloor_) : std::log(std::max(value, logFloor_));
}

void AudioMelSpectrogram::melBands(float* out, int64_t stride) {
  size_t bins = powerSpec_.size();
  for (int j = 0; j < nMels_; ++j) {
    // Bins outside this range have weight 0. An empty range gives a sum of 0 and thus the log of
    // the floor.
    auto [first, last] = filterSupport_[static_cast<size_t>(j)];
    const float* w = melFilterbankFlat_.data() + static_cast<size_t>(j) * bins;
    float sum = 0;
    for (int b = first; b < last; ++b) sum += w[b] * powerSpec_[static_cast<size_t>(b)];
    out[j * stride] = logWithFloor(sum);
  }
}

// Frame i, band j goes to out[i * frameStride + j * bandStride], which lets one loop serve both
// flat layouts.
void AudioMelSpectrogram::frames(const std::vector<float>& padded, int frameCount, float* out, int64_t frameStride,
                                 int64_t bandStride) {
  const int64_t L = static_cast<int64_t>(padded.size());
  // Centres the window in the transform: with 512 and 400, it covers indices 56 to 455.
  const int offset = (nFFT_ - winLength_) / 2;
  // Once is enough: the loop writes only inside the window, and the transform leaves its input
  // intact, so the margins stay zero.
  std::fill_n(frame_, nFFT_, 0.0f);
  for (int i = 0; i < frameCount; ++i) {
    int64_t start = static_cast<int64_t>(i) * hopLength_ + offset;
    // Negative when the caller asks for more frames than the audio holds; such a frame becomes all
    // zeros.
    int64_t n = std::min<int64_t>(L - start, winLength_);
    float* f = frame_ + offset;
    int64_t t = 0;
    for (; t < std::max<int64_t>(n, 0); ++t) f[t] = padded[static_cast<size_t>(start + t)] * hannWindow_[static_cast<size_t>(t)];
    // Clears the tail, which would otherwise keep samples of the previous frame.
    for (; t < winLength_; ++t) f[t] = 0;
    powerSpectrum();
    melBands(out + i * frameStride, bandStride);
  }
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
  const int64_t C = static_cast<int64_t>(audio.size());
  const int64_t P = nFFT_ / 2;
  const int64_t L = C + 2 * P;
  // For 8000 samples, FFT 512, window 400 and hop 160: (8512 - 400) / 160 + 1 = 51 frames.
  const int64_t F = (L - winLength_) / hopLength_ + 1;
  // Too little audio gives one placeholder frame of plain zeros, marked by melLength 0. The test
  // for C also protects audio[0] below.
  if (F <= 0 || C == 0) return {std::vector<float>(static_cast<size_t>(nMels_), 0.0f), 0, 1};
  const int T = roundUp(static_cast<int>(F), padTo_);
  std::vector<float> padded(static_cast<size_t>(L), 0.0f);
  // Filtering against the previous chunk's last sample makes consecutive chunks behave like one
  // continuous signal.
  padded[static_cast<size_t>(P)] = audio[0] - preemph_ * lastAudioSample;
  for (int64_t k = 1; k < C; ++k) padded[static_cast<size_t>(P + k)] = audio[static_cast<size_t>(k)] - preemph_ * audio[static_cast<size_t>(k - 1)];
  // Zero-filled over all T frames, while frames() writes the first F. The padding frames therefore
  // hold 0, not the log of the floor.
  std::vector<float> out(static_cast<size_t>(nMels_) * static_cast<size_t>(T), 0.0f);
  frames(padded, static_cast<int>(F), out.data(), 1, T);
  return {std::move(out), static_cast<int>(F), T};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                         float lastAudioSample,
                                                                         PaddingMode paddingMode,
                                                                         std::optional<int> expectedFrameCount) {
  const int64_t C = static_cast<int64_t>(audio.size());
  // Pre-padded audio is counted by nFFT instead of the window. Division truncates toward zero, so
  // 400 samples with FFT 512 and hop 160 give -112 / 160 + 1 = 1 frame, and 300 give none.
  int64_t F = paddingMode == PaddingMode::prePadded
                  ? std::max<int64_t>(0, (C - nFFT_) / hopLength_ + 1)
                  : (C + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
  // A given count replaces the computed one: a smaller one yields a prefix, a larger one adds
  // frames of silence.
  int64_t N = expectedFrameCount ? *expectedFrameCount : F;
  if (N <= 0 || C == 0) return {std::vector<float>(static_cast<size_t>(nMels_), 0.0f), 0, 1};
  const int T = roundUp(static_cast<int>(N), padTo_);
  // Even with P = 0, frames() starts reading at its window offset, so frame 0 begins at sample 56
  // for FFT 512 and window 400.
  const int64_t P = paddingMode == PaddingMode::prePadded ? 0 : nFFT_ / 2;
  std::vector<float> padded(static_cast<size_t>(C + 2 * P), 0.0f);
  if (preemph_ != 0) {
    padded[static_cast<size_t>(P)] = audio[0] - preemph_ * lastAudioSample;
    for (int64_t k = 1; k < C; ++k) padded[static_cast<size_t>(P + k)] = audio[static_cast<size_t>(k)] - preemph_ * audio[static_cast<size_t>(k - 1)];
  } else {
    // Without pre-emphasis lastAudioSample has no effect.
    std::copy(audio.begin(), audio.end(), padded.begin() + P);
  }
  std::vector<float> out(static_cast<size_t>(T) * static_cast<size_t>(nMels_), 0.0f);
  frames(padded, static_cast<int>(N), out.data(), nMels_, 1);
  return {std::move(out), static_cast<int>(N), T};
}

AudioMelSpectrogram::Result3D AudioMelSpectrogram::compute(std::span<const float> audio) {
  const int64_t C = static_cast<int64_t>(audio.size());
  // Truncation again: with window 400 and hop 160, 399 samples still make one frame, whose missing
  // last sample stays zero.
  const int64_t F = (C - winLength_) / hopLength_ + 1;
  if (F <= 0) return {};
  Result3D result;
  result.melLength = static_cast<int>(F);
  result.mel.assign(1, std::vector<std::vector<float>>(static_cast<size_t>(nMels_), std::vector<float>(static_cast<size_t>(F))));
  std::vector<float> bands(static_cast<size_t>(nMels_));
  for (int64_t i = 0; i < F; ++i) {
    // The window starts at index 0 here but at an offset in frames(), so the shared buffer must be
    // cleared entirely, including what a previous call left.
    std::fill_n(frame_, nFFT_, 0.0f);
    for (int64_t t = 0; t < winLength_; ++t) {
      int64_t at = i * hopLength_ + t;
      if (at < C) frame_[t] = audio[static_cast<size_t>(at)] * hannWindow_[static_cast<size_t>(t)];
    }
    powerSpectrum();
    melBands(bands.data(), 1);
    for (int j = 0; j < nMels_; ++j) result.mel[0][static_cast<size_t>(j)][static_cast<size_t>(i)] = bands[static_cast<size_t>(j)];
  }
  return result;
}

}  // namespace voxlet
