/*
 * Turns a waveform into one row of log mel energies per frame. The constructor computes all that
 * does not depend on the audio: the window, a dense filter matrix and an FFTW plan tied to two
 * buffers. compute() then sends each frame in turn through those buffers and removes the band
 * means at the end, once every frame is known. The kernel registered at the bottom wraps this for
 * the model backend, with a new object for each prediction.
 */
#include "voxlet/speaker/campplus_fbank.h"

#include <fftw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/ml_error.h"
#include "voxlet/shared/fftw_planner.h"

namespace voxlet {

namespace {

constexpr int kBins = CampPlusFbank::kFFTSize / 2;

double melOf(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

}  // namespace

struct CampPlusFbank::Plan {
  float* frame = nullptr;
  fftwf_complex* spectrum = nullptr;
  fftwf_plan plan = nullptr;
  ~Plan() {
    // FFTW's planner is not thread-safe, so destroying a plan takes the same process-wide lock as
    // making one. The plan is still null here when the constructor threw before planning.
    std::lock_guard lock(fftwPlannerMutex());
    if (plan) fftwf_destroy_plan(plan);
    fftwf_free(frame);
    fftwf_free(spectrum);
  }
};

CampPlusFbank::CampPlusFbank() : window_(kFrameLength), filters_(static_cast<size_t>(kMelBins * kBins), 0.0f) {
  for (int n = 0; n < kFrameLength; ++n) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / (kFrameLength - 1));
    window_[static_cast<size_t>(n)] = static_cast<float>(std::pow(hann, 0.85));
  }
  const double low = melOf(kLowFrequency), high = melOf(kSampleRate / 2.0);
  // 80 triangles need 82 evenly spaced edges, hence 81 steps: from about 31.7 mel (20 Hz) to 2840
  // mel (8 kHz), a step is about 34.7 mel. Each centre is the next filter's left edge, so
  // neighbours overlap by half.
  const double delta = (high - low) / (kMelBins + 1);
  for (int m = 0; m < kMelBins; ++m) {
    const double left = low + m * delta, centre = left + delta, right = centre + delta;
    for (int b = 0; b < kBins; ++b) {
      const double mel = melOf(static_cast<double>(kSampleRate) * b / kFFTSize);
      double w = 0;
      // The slopes are linear in mel, not in hertz. Bin 1 (31.25 Hz, about 49.2 mel) gets (49.2 -
      // 31.7) / 34.7, about 0.50, in filter 0. Bin 0 lies below the lowest edge and weighs 0
      // everywhere.
      if (mel > left && mel < right) w = mel <= centre ? (mel - left) / (centre - left) : (right - mel) / (right - centre);
      filters_[static_cast<size_t>(m * kBins + b)] = static_cast<float>(w);
    }
  }
  plan_ = std::make_unique<Plan>();
  plan_->frame = fftwf_alloc_real(kFFTSize);
  // A real transform of 512 points writes 257 values, so the buffer needs room for the Nyquist bin
  // although compute() never reads it.
  plan_->spectrum = fftwf_alloc_complex(kBins + 1);
  if (!plan_->frame || !plan_->spectrum) throw std::bad_alloc();
  std::lock_guard lock(fftwPlannerMutex());
  // The plan remembers these two buffers, so compute() must fill and read exactly them. If
  // planning fails, the lock is released before plan_ is destroyed, so ~Plan() can take it again.
  plan_->plan = fftwf_plan_dft_r2c_1d(kFFTSize, plan_->frame, plan_->spectrum, FFTW_ESTIMATE);
  if (!plan_->plan) throw std::bad_alloc();
}

CampPlusFbank::~CampPlusFbank() = default;

int64_t CampPlusFbank::frameCount(int64_t samples) {
  // The test for short input is needed because integer division rounds toward zero: 399 samples
  // would give 1 + (-1) / 160 = 1 frame.
  return samples < kFrameLength ? 0 : 1 + (samples - kFrameLength) / kFrameShift;
}

std::vector<float> CampPlusFbank::compute(std::span<const float> samples) {
  const int64_t frames = frameCount(static_cast<int64_t>(samples.size()));
  std::vector<float> features(static_cast<size_t>(frames * kMelBins));
  std::vector<double> power(kBins);
  float* frame = plan_->frame;
  for (int64_t i = 0; i < frames; ++i) {
    const float* x = samples.data() + i * kFrameShift;
    double mean = 0;
    for (int n = 0; n < kFrameLength; ++n) mean += x[n];
    mean /= kFrameLength;
    std::fill(frame, frame + kFFTSize, 0.0f);
    for (int n = 0; n < kFrameLength; ++n) frame[n] = static_cast<float>(x[n] - mean);
    // Runs backwards so that frame[n - 1] still holds the unfiltered sample; going forwards would
    // feed each result into the next.
    for (int n = kFrameLength - 1; n > 0; --n) frame[n] -= kPreemphasis * frame[n - 1];
    frame[0] -= kPreemphasis * frame[0];
    for (int n = 0; n < kFrameLength; ++n) frame[n] *= window_[static_cast<size_t>(n)];
    fftwf_execute(plan_->plan);
    for (int b = 0; b < kBins; ++b) {
      const double re = plan_->spectrum[b][0], im = plan_->spectrum[b][1];
      power[static_cast<size_t>(b)] = re * re + im * im;
    }
    float* out = features.data() + i * kMelBins;
    for (int m = 0; m < kMelBins; ++m) {
      const float* w = filters_.data() + m * kBins;
      double energy = 0;
      for (int b = 0; b < kBins; ++b) energy += w[b] * power[static_cast<size_t>(b)];
      // The floor keeps an all-zero frame at about -15.9 instead of minus infinity, which would
      // spoil the band's mean for every other frame.
      out[m] = static_cast<float>(std::log(std::max(energy, static_cast<double>(FLT_EPSILON))));
    }
  }
  if (frames > 0) {
    for (int m = 0; m < kMelBins; ++m) {
      double mean = 0;
      for (int64_t i = 0; i < frames; ++i) mean += features[static_cast<size_t>(i * kMelBins + m)];
      mean /= static_cast<double>(frames);
      // A constant gain adds the same amount to every logarithm above the floor, so this
      // subtraction cancels it. A single frame becomes all zeros.
      for (int64_t i = 0; i < frames; ++i) features[static_cast<size_t>(i * kMelBins + m)] -= static_cast<float>(mean);
    }
  }
  return features;
}

void registerCampPlusPreprocessorKernel() {
  static std::once_flag once;
  std::call_once(once, [] {
    ml::KernelRegistry::registerKernel("campplus-fbank", [](const ml::MLModelDescription&, const nlohmann::json&) {
      // Each prediction makes its own front end: kernels run on many threads at once.
      return ml::ScriptFunction([](const ml::MLFeatureProvider& inputs, ml::MLState*) {
        auto value = inputs.featureValue("waveform");
        if (!value || !value->multiArrayValue()) {
          throw ml::MLModelError(ml::MLModelError::Kind::featureType, "campplus-fbank needs the input \"waveform\"");
        }
        const auto samples = value->multiArrayValue()->toFloats();
        CampPlusFbank fbank;
        auto features = fbank.compute(samples);
        const int64_t frames = CampPlusFbank::frameCount(static_cast<int64_t>(samples.size()));
        auto out = ml::MLMultiArray::make({1, frames, CampPlusFbank::kMelBins}, ml::MLMultiArrayDataType::float32);
        std::copy(features.begin(), features.end(), out->data<float>());
        return std::map<std::string, ml::MLFeatureValue>{{"features", ml::MLFeatureValue::multiArray(out)}};
      });
    });
  });
}

}  // namespace voxlet
