/*
 * Turns audio samples into a normalised log-mel matrix and fits such a matrix to a fixed number of
 * frames. The constructor derives the FFT size, window, mel filters and FFTW plan from the
 * configuration; compute then only reads them and puts its working data in buffers of its own. A
 * signal passes through pre-emphasis, centre padding, windowing, FFT, mel weighting and logarithm
 * frame by frame, and is normalised per mel row at the end. Creating and destroying plans goes
 * through the shared planner mutex, while running a plan needs no lock.
 */
#include "voxlet/asr/cohere/cohere_mel_spectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "voxlet/shared/fftw_planner.h"

namespace voxlet {

namespace {

constexpr float kLinearStep = 66.666664f;  // hertz per mel below 1 kHz
constexpr float kCohereLogStep = 0.068751775f;  // ln(6.4) / 27
constexpr float kBreakMel = 15.0f;

// Linear below 1 kHz and logarithmic above, meeting at mel 15: 500 Hz maps to 7.5 and 6400 Hz to
// 15 + 27 = 42. cohereMelToHz is the inverse and must use the same constants.
float cohereHzToMel(float f) {
  return f < 1000.0f ? f / kLinearStep : kBreakMel + std::log(f / 1000.0f) / kCohereLogStep;
}
float cohereMelToHz(float m) {
  return m < kBreakMel ? kLinearStep * m : 1000.0f * std::exp((m - kBreakMel) * kCohereLogStep);
}

// Builds one triangle per mel band from nMels + 2 edge frequencies spaced evenly in mel. Band i
// rises from edge i to edge i + 1 and falls to edge i + 2, so neighbouring bands overlap. At 16
// kHz with a 512-point FFT the bins lie 31.25 Hz apart.
std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
  const int bins = nFFT / 2 + 1;
  std::vector<float> binHz(static_cast<size_t>(bins));
  for (int k = 0; k < bins; ++k)
    binHz[static_cast<size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
  const float melMin = cohereHzToMel(fMin), melMax = cohereHzToMel(fMax);
  std::vector<float> hz(static_cast<size_t>(std::max(nMels + 2, 0)));
  for (int j = 0; j < nMels + 2; ++j)
    hz[static_cast<size_t>(j)] =
        cohereMelToHz(melMin + static_cast<float>(j) * (melMax - melMin) / static_cast<float>(nMels + 1));

  std::vector<std::vector<float>> filter(static_cast<size_t>(std::max(nMels, 0)),
                                         std::vector<float>(static_cast<size_t>(bins), 0.0f));
  for (int i = 0; i < nMels; ++i) {
    const float left = hz[static_cast<size_t>(i)], centre = hz[static_cast<size_t>(i + 1)],
                right = hz[static_cast<size_t>(i + 2)];
    // The floors avoid division by zero when edges coincide.
    const float rise = centre - left > 1e-10f ? centre - left : 1e-10f;
    const float fall = right - centre > 1e-10f ? right - centre : 1e-10f;
    // Scales each triangle to unit area in hertz, so wide high bands do not outweigh narrow low
    // ones. The fallback 2e10 is 2 divided by the same floor of 1e-10.
    const float area = right - left > 1e-10f ? 2.0f / (right - left) : 2e10f;
    auto& row = filter[static_cast<size_t>(i)];
    for (int k = 0; k < bins; ++k) {
      const float f = binHz[static_cast<size_t>(k)];
      if (f < left || f > right) continue;
      const float w = f <= centre ? (f - left) / rise : (right - f) / fall;
      row[static_cast<size_t>(k)] = w * area;
    }
  }
  return filter;
}

// Memory from fftwf_alloc_real and fftwf_alloc_complex has to be released with fftwf_free, not
// with delete.
struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};

}  // namespace

// Wrapping the handle lets the header declare plan_ without including fftw3.h.
struct CohereMelSpectrogram::Plan {
  fftwf_plan plan;
};

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
  if (config.hopLength < 1) throw std::invalid_argument("Cohere front end needs a hop of at least one sample");
  // Smallest power of two that holds the window: 400 gives 512 and 513 gives 1024. Lengths below 2
  // leave an FFT of one point.
  nFFT_ = 1;
  if (config.winLength >= 2)
    while (nFFT_ < config.winLength) nFFT_ *= 2;

  // A symmetric Hann window, zero at both ends because of the divisor win - 1. A single-sample
  // window would divide by zero there and is set to 1 instead.
  const int win = std::max(config.winLength, 0);
  std::vector<float> window(static_cast<size_t>(win));
  for (int n = 0; n < win; ++n)
    window[static_cast<size_t>(n)] =
        win > 1 ? static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * n / static_cast<double>(win - 1)))) : 1.0f;
  if (win >= nFFT_) {
    paddedWindow_ = std::vector<float>(window.begin(), window.begin() + nFFT_);
  } else {
    paddedWindow_.assign(static_cast<size_t>(nFFT_), 0.0f);
    // Centres a shorter window: 400 samples in 512 points start at index 56, with 56 zeros on
    // either side.
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + (nFFT_ - win) / 2);
  }

  melFilter_ = slaneyMelFilter(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
  for (const auto& row : melFilter_) {
    // These start values make first < last false for a row without weights, which then gets the
    // empty range {0, 0} and is skipped in compute.
    int first = static_cast<int>(row.size()), last = 0;
    for (int k = 0; k < static_cast<int>(row.size()); ++k)
      if (row[static_cast<size_t>(k)] != 0.0f) {
        first = std::min(first, k);
        last = k + 1;
      }
    filterSupport_.push_back(first < last ? std::pair{first, last} : std::pair{0, 0});
  }

  // These buffers serve only to create the plan; compute runs it on its own arrays. FFTW requires
  // those to be aligned like the planned ones, which is why both places use the fftwf_alloc
  // functions.
  std::unique_ptr<float, FftwFree> in(fftwf_alloc_real(static_cast<size_t>(nFFT_)));
  std::unique_ptr<fftwf_complex, FftwFree> out(fftwf_alloc_complex(static_cast<size_t>(nFFT_ / 2 + 1)));
  if (!in || !out) throw std::bad_alloc();
  // FFTW's planner functions are not thread-safe, so creation here and destruction in the
  // destructor take the same mutex.
  std::lock_guard lock(fftwPlannerMutex());
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(nFFT_, in.get(), out.get(), FFTW_ESTIMATE);
  if (!plan) throw std::logic_error("FFT setup failed for n=" + std::to_string(nFFT_));
  plan_ = new Plan{plan};
}

CohereMelSpectrogram::~CohereMelSpectrogram() {
  if (!plan_) return;
  std::lock_guard lock(fftwPlannerMutex());
  fftwf_destroy_plan(plan_->plan);
  delete plan_;
}

int CohereMelSpectrogram::validFrameCount(int64_t samples) const {
  return static_cast<int>(std::max<int64_t>(samples, 0) / config_.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
  const int64_t n = static_cast<int64_t>(audio.size());
  const int64_t half = nFFT_ / 2;
  const int64_t hop = config_.hopLength;
  const int bins = nFFT_ / 2 + 1;
  const int mels = config_.nMels;

  // Pre-emphasised and centre-padded signal.
  std::vector<float> padded(static_cast<size_t>(n + 2 * half), 0.0f);
  float* signal = padded.data() + half;
  // The first sample has no predecessor and is kept as it is. The difference reads from audio, not
  // from signal, so samples already emphasised do not feed back.
  const bool emphasise = config_.preemph != 0.0f && n >= 2;
  for (int64_t i = 0; i < n; ++i)
    signal[i] = emphasise && i > 0 ? audio[static_cast<size_t>(i)] - config_.preemph * audio[static_cast<size_t>(i - 1)]
                                   : audio[static_cast<size_t>(i)];

  const int64_t paddedLength = static_cast<int64_t>(padded.size());
  // With an even FFT size the padding adds exactly nFFT_ samples, so this is n / hop + 1: 320
  // samples at hop 160 give 3 frames. The fallback of one frame covers an empty signal with a
  // one-point FFT.
  const int64_t frames = paddedLength >= nFFT_ ? (paddedLength - nFFT_) / hop + 1 : 1;
  Output out;
  out.mel.assign(static_cast<size_t>(std::max(mels, 0)), std::vector<float>(static_cast<size_t>(frames), 0.0f));

  std::unique_ptr<float, FftwFree> frame(fftwf_alloc_real(static_cast<size_t>(nFFT_)));
  std::unique_ptr<fftwf_complex, FftwFree> spectrum(fftwf_alloc_complex(static_cast<size_t>(bins)));
  if (!frame || !spectrum) throw std::bad_alloc();
  std::vector<float> magnitude(static_cast<size_t>(bins));
  const float power = config_.magPower;
  for (int64_t t = 0; t < frames; ++t) {
    const int64_t start = t * hop;
    for (int64_t i = 0; i < nFFT_; ++i) {
      const int64_t at = start + i;
      frame.get()[i] = (at < paddedLength ? padded[static_cast<size_t>(at)] : 0.0f) * paddedWindow_[static_cast<size_t>(i)];
    }
    fftwf_execute_dft_r2c(plan_->plan, frame.get(), spectrum.get());
    const fftwf_complex* c = spectrum.get();
    for (int k = 0; k < bins; ++k) {
      // The zero-frequency bin, and for an even size the last bin, have no imaginary part for real
      // input, so the absolute value is enough.
      const bool real = k == 0 || (nFFT_ % 2 == 0 && k == bins - 1);
      const float m = real ? std::fabs(c[k][0]) : std::sqrt(c[k][0] * c[k][0] + c[k][1] * c[k][1]);
      magnitude[static_cast<size_t>(k)] = power == 1.0f ? m : power == 2.0f ? m * m : std::pow(m, power);
    }
    for (int b = 0; b < mels; ++b) {
      const auto& weights = melFilter_[static_cast<size_t>(b)];
      const auto [first, last] = filterSupport_[static_cast<size_t>(b)];
      float energy = 0.0f;
      // Bins outside the support have weight zero, so leaving them out does not change the sum. An
      // empty range gives energy 0, and the logarithm then sees only logZeroGuard.
      for (int k = first; k < last; ++k) energy += weights[static_cast<size_t>(k)] * magnitude[static_cast<size_t>(k)];
      out.mel[static_cast<size_t>(b)][static_cast<size_t>(t)] = std::log(energy + config_.logZeroGuard);
    }
  }

  // One fewer than frames in the usual case: 16000 samples at hop 160 give 101 frames, of which
  // 100 are valid.
  const int64_t valid = std::min<int64_t>(validFrameCount(n), frames);
  out.validFrames = static_cast<int>(valid);
  for (auto& row : out.mel) {
    // The deviation divides by valid - 1, so a single valid frame cannot be normalised and keeps
    // its raw log energies.
    if (valid > 1) {
      double sum = 0;
      for (int64_t t = 0; t < valid; ++t) sum += row[static_cast<size_t>(t)];
      const double mean = sum / static_cast<double>(valid);
      double squares = 0;
      for (int64_t t = 0; t < valid; ++t) {
        const double d = row[static_cast<size_t>(t)] - mean;
        squares += d * d;
      }
      double sigma = std::sqrt(squares / static_cast<double>(valid - 1));
      if (!std::isfinite(sigma)) sigma = 0;
      const double scale = 1.0 / (sigma + static_cast<double>(config_.cmvnEpsilon));
      for (int64_t t = 0; t < valid; ++t)
        row[static_cast<size_t>(t)] = static_cast<float>((row[static_cast<size_t>(t)] - mean) * scale);
    }
    // Runs for every row, even if none of its frames were normalised, so the columns after the
    // audio are exactly zero.
    std::fill(row.begin() + valid, row.end(), 0.0f);
  }
  return out;
}

std::pair<std::vector<std::vector<float>>, int> CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                                     int validFrames, int fixedFrames) {
  if (mel.empty()) return {std::move(mel), 0};
  const int length = std::min(validFrames, fixedFrames);
  // The width of the first row stands for all rows; padding adds the same number of zeros to each,
  // so the rows need equal lengths.
  const size_t columns = mel.front().size();
  const size_t fixed = static_cast<size_t>(std::max(fixedFrames, 0));
  if (fixed < columns) {
    for (auto& row : mel)
      if (row.size() > fixed) row.resize(fixed);
  } else if (fixed > columns) {
    for (auto& row : mel) row.insert(row.end(), fixed - columns, 0.0f);
  }
  return {std::move(mel), length};
}

}  // namespace voxlet
