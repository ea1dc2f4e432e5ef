/*
 * Turns samples into log-mel frames: the signal is padded by half a window at both ends and cut
 * into overlapping windowed frames, each frame goes through one FFT, and a single matrix product
 * maps all the magnitude spectra to mel bands before the logarithm. The window and filterbank are
 * process-wide tables that extractors only refer to, while the FFT buffers belong to one extractor
 * and are overwritten by each frame. Planning and plan destruction take a shared mutex; executing
 * a plan does not.
 */
#include "voxlet/tts/luxtts/luxtts_mel_extractor.h"

#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "voxlet/shared/fftw_planner.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"

namespace voxlet::tts {
namespace {

constexpr int kBins = 1024 / 2 + 1;

// These sizes repeat the nFFT, nMels and sampleRate members and must change together with them and
// with kBins, because extract() indexes both tables by those.
struct SharedTables {
  std::vector<float> window = LuxTtsMelExtractor::periodicHannWindow(1024);
  std::vector<float> filterbank = LuxTtsMelExtractor::htkMelFilterbank(1024, 100, 24000);
};

const SharedTables& sharedTables() {
  static const SharedTables tables;
  return tables;
}

}  // namespace

// The plan works on buffers of its own; extract() copies each frame in and
// the spectrum out, so one plan serves every frame of every call.
struct LuxTtsMelExtractor::Plan {
  float* frame = nullptr;
  fftwf_complex* spectrum = nullptr;
  fftwf_plan plan = nullptr;
};

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : hannWindow(sharedTables().window), melFilterbankFlat(sharedTables().filterbank) {
  auto p = std::make_unique<Plan>();
  p->frame = fftwf_alloc_real(static_cast<size_t>(nFFT));
  p->spectrum = fftwf_alloc_complex(static_cast<size_t>(kBins));
  if (p->frame && p->spectrum) {
    // FFTW's planner is not thread-safe, unlike fftwf_execute(), so creating and destroying plans
    // must share one mutex.
    std::lock_guard lock(fftwPlannerMutex());
    p->plan = fftwf_plan_dft_r2c_1d(nFFT, p->frame, p->spectrum, FFTW_ESTIMATE);
  }
  // plan_ stays null when an allocation or the planning fails; extract() then gives no frames and
  // the destructor has nothing to release.
  if (!p->plan) {
    fftwf_free(p->frame);
    fftwf_free(p->spectrum);
    return;
  }
  plan_ = std::move(p);
}

LuxTtsMelExtractor::~LuxTtsMelExtractor() {
  if (!plan_) return;
  {
    std::lock_guard lock(fftwPlannerMutex());
    fftwf_destroy_plan(plan_->plan);
  }
  fftwf_free(plan_->frame);
  fftwf_free(plan_->spectrum);
}

std::vector<float> LuxTtsMelExtractor::periodicHannWindow(int length) {
  std::vector<float> w(static_cast<size_t>(length));
  const float n = static_cast<float>(length);
  // Dividing by length, not length - 1, makes the window periodic: for 1024 it is 0 at index 0 and
  // 1 at 512, but not quite 0 at 1023.
  for (int i = 0; i < length; ++i) w[static_cast<size_t>(i)] = (1.0f - std::cos(static_cast<float>(i) * 6.283185f / n)) * 0.5f;
  return w;
}

std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
  auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  const int bins = nFFT / 2 + 1;
  const double melMax = mel(sampleRate / 2.0);
  std::vector<double> edges(static_cast<size_t>(nMels + 2));
  // Neighbouring filters share edges, equally spaced in mel: filter m rises from edge m to 1 at
  // edge m + 1 and falls to 0 at edge m + 2. For 100 filters up to 12 kHz the first edges are
  // about 0, 20.4 and 41.3 Hz.
  for (int i = 0; i < nMels + 2; ++i) edges[static_cast<size_t>(i)] = hz(melMax * i / (nMels + 1));
  std::vector<float> bank(static_cast<size_t>(nMels) * static_cast<size_t>(bins));
  for (int m = 0; m < nMels; ++m) {
    const double lower = edges[static_cast<size_t>(m)], centre = edges[static_cast<size_t>(m + 1)],
                 upper = edges[static_cast<size_t>(m + 2)];
    for (int k = 0; k < bins; ++k) {
      const double f = (sampleRate / 2.0) * k / (nFFT / 2);
      // The smaller slope shapes the triangle and the clamp zeroes it outside. Bin 1, at 23.4 Hz,
      // is on the falling side of filter 0 and weighs about 0.85.
      const double w = std::max(0.0, std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre)));
      bank[static_cast<size_t>(m) * static_cast<size_t>(bins) + static_cast<size_t>(k)] = static_cast<float>(w);
    }
  }
  return bank;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(const std::vector<float>& audio) const {
  const int64_t n = static_cast<int64_t>(audio.size());
  if (n == 0 || n + 128 < 256 || !plan_) return {};
  const int64_t pad = nFFT / 2;
  std::vector<float> padded(static_cast<size_t>(n + 2 * pad));
  // Reflection leaves out the edge sample: slot 511 takes audio[1], slot 0 audio[512]. With 512
  // samples or fewer the index is clamped, so the last sample repeats at the far left.
  for (int64_t k = 0; k < pad; ++k) padded[static_cast<size_t>(k)] = audio[static_cast<size_t>(std::min(n - 1, pad - k))];
  std::copy(audio.begin(), audio.end(), padded.begin() + pad);
  for (int64_t j = 0; j < pad; ++j)
    padded[static_cast<size_t>(pad + n + j)] = audio[static_cast<size_t>(std::max<int64_t>(n - 2 - j, 0))];

  const int64_t frames = frameCount(n);
  // Magnitudes of every frame first, then one matrix product with the filterbank.
  std::vector<float> magnitudes(static_cast<size_t>(frames) * kBins);
  for (int64_t t = 0; t < frames; ++t) {
    // The last frame starts at most at n - 128 and reads 1024 values, so it stays inside the n +
    // 1024 padded samples.
    const float* src = padded.data() + t * hop;
    for (int i = 0; i < nFFT; ++i) plan_->frame[i] = src[i] * hannWindow[static_cast<size_t>(i)];
    fftwf_execute(plan_->plan);
    float* row = magnitudes.data() + t * kBins;
    for (int k = 0; k < kBins; ++k) {
      const float re = plan_->spectrum[k][0], im = plan_->spectrum[k][1];
      row[k] = std::sqrt(re * re + im * im);
    }
  }
  std::vector<float> mel(static_cast<size_t>(frames) * static_cast<size_t>(nMels));
  // (frames × 513) times the transposed (100 × 513) bank gives frames × 100.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(frames), nMels, kBins, 1.0f,
              magnitudes.data(), kBins, melFilterbankFlat.data(), kBins, 0.0f, mel.data(), nMels);
  std::vector<std::vector<float>> out(static_cast<size_t>(frames));
  // The floor is applied before the logarithm, so a silent band gives a finite value instead of
  // minus infinity.
  for (int64_t t = 0; t < frames; ++t) {
    auto& frame = out[static_cast<size_t>(t)];
    frame.resize(static_cast<size_t>(nMels));
    for (int m = 0; m < nMels; ++m)
      frame[static_cast<size_t>(m)] =
          std::log(std::max(mel[static_cast<size_t>(t * nMels + m)], LuxTtsConstants::logMelFloor));
  }
  return out;
}

}  // namespace voxlet::tts
