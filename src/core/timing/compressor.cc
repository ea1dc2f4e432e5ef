#include "src/core/timing/compressor.h"

#include "src/core/timing/fast_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvel::core {

const CompressorSettings CompressorSettings::standard{};

namespace {
double clampTo(const ClosedRange& r, double v) { return v < r.lower ? r.lower : (v > r.upper ? r.upper : v); }
}  // namespace

CompressorSettings CompressorSettings::clamped() const {
  CompressorSettings s = *this;
  s.threshold = clampTo(thresholdRange, threshold);
  s.ratio = clampTo(ratioRange, ratio);
  s.attack = clampTo(attackRange, attack);
  s.release = clampTo(releaseRange, release);
  s.makeup = clampTo(makeupRange, makeup);
  return s;
}

void to_json(base::Json& out, const CompressorSettings& s) {
  out = base::Json{{"isOn", s.isOn},     {"threshold", s.threshold}, {"ratio", s.ratio},
                   {"attack", s.attack}, {"release", s.release},     {"makeup", s.makeup}};
}

void from_json(const base::Json& in, CompressorSettings& s) {
  base::requireObject(in);
  s.isOn = base::required<bool>(in, "isOn");
  s.threshold = base::required<double>(in, "threshold");
  s.ratio = base::required<double>(in, "ratio");
  s.attack = base::required<double>(in, "attack");
  s.release = base::required<double>(in, "release");
  s.makeup = base::required<double>(in, "makeup");
}

CompressorSettings CompressorStore::load(const base::SettingsStore& store) {
  const auto stored = store.get(key);
  if (!stored) return CompressorSettings::standard;
  try {
    return base::read<CompressorSettings>(*stored).clamped();
  } catch (const base::JsonError&) {
    return CompressorSettings::standard;
  }
}

void CompressorStore::save(base::SettingsStore& store, const CompressorSettings& settings) {
  store.set(key, settings.clamped());
}

namespace {

// One set of coefficients for a buffer.
struct Coefficients {
  double attack, release, slope, threshold, makeup, quiet;

  Coefficients(const CompressorSettings& settings, double sampleRate) {
    const CompressorSettings s = settings.clamped();
    attack = std::exp(-1.0 / (sampleRate * s.attack));
    release = std::exp(-1.0 / (sampleRate * s.release));
    slope = 1.0 - 1.0 / s.ratio;
    threshold = s.threshold;
    makeup = s.makeup;
    // Below this magnitude the level is certainly under the threshold.
    quiet = std::exp(s.threshold * kLnPerDb) * (1.0 - 1e-9);
  }

  static constexpr double kDbPerLn = 20.0 / std::numbers::ln10;
  static constexpr double kLnPerDb = std::numbers::ln10 / 20.0;

  // One sample: the reduction moves towards the target and the gain is
  // applied. Samples below the threshold have no overshoot, so the logarithm
  // is taken only above it; the exponential is an inline table and series
  // within a few units in the last place of libm's, without its call. A
  // sample that is not finite leaves the reduction alone and comes out
  // clamped (0 for not a number).
  void step(float& x, double& R) const {
    if (!std::isfinite(x)) {
      x = std::isnan(x) ? 0.0f : std::copysign(1.0f, x);
      return;
    }
    const double m = std::fabs(static_cast<double>(x));
    double T = 0;
    if (m >= quiet) {
      const double level = kDbPerLn * std::log(std::max(m, 1e-9));
      T = std::max(level - threshold, 0.0) * slope;
    }
    const double k = R < T ? attack : release;
    R = T + k * (R - T);
    const double G = fastmath::exp((makeup - R) * kLnPerDb);
    const double y = G * static_cast<double>(x);
    x = static_cast<float>(y > 1.0 ? 1.0 : (y < -1.0 ? -1.0 : y));
  }
};

}  // namespace

// In chunks: first the targets, whose logarithm is taken only for loud
// samples, then the reductions and gains, a loop without unpredictable
// branches in which the exponentials of successive samples overlap. The
// arithmetic per sample is that of step().
void Compressor::process(std::span<float> samples, const CompressorSettings& settings, double sampleRate) {
  const Coefficients c(settings, sampleRate);
  double R = reduction_;
  constexpr std::size_t kChunk = 256;
  double target[kChunk];
  for (std::size_t from = 0; from < samples.size(); from += kChunk) {
    const auto chunk = samples.subspan(from, std::min(kChunk, samples.size() - from));
    bool finite = true;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const float x = chunk[i];
      finite = finite && std::isfinite(x);
      const double m = std::fabs(static_cast<double>(x));
      double T = 0;
      if (m >= c.quiet) {
        const double level = Coefficients::kDbPerLn * std::log(std::max(m, 1e-9));
        T = std::max(level - c.threshold, 0.0) * c.slope;
      }
      target[i] = T;
    }
    if (!finite) {
      for (float& x : chunk) c.step(x, R);
      continue;
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const double T = target[i];
      const double k = R < T ? c.attack : c.release;
      R = T + k * (R - T);
      const double G = fastmath::exp((c.makeup - R) * Coefficients::kLnPerDb);
      const double y = G * static_cast<double>(chunk[i]);
      chunk[i] = static_cast<float>(y > 1.0 ? 1.0 : (y < -1.0 ? -1.0 : y));
    }
  }
  reduction_ = R;
}

}  // namespace corvel::core
