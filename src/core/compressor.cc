#include "src/core/compressor.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <nlohmann/json.hpp>

namespace corvel::core {

const CompressorSettings CompressorSettings::standard{};

CompressorSettings CompressorSettings::clamped() const {
  CompressorSettings s = *this;
  s.threshold = thresholdRange.clamp(threshold);
  s.ratio = ratioRange.clamp(ratio);
  s.attack = attackRange.clamp(attack);
  s.release = releaseRange.clamp(release);
  s.makeup = makeupRange.clamp(makeup);
  return s;
}

nlohmann::json toJson(const CompressorSettings& s) {
  return {{"isOn", s.isOn},     {"threshold", s.threshold}, {"ratio", s.ratio},
          {"attack", s.attack}, {"release", s.release},     {"makeup", s.makeup}};
}

CompressorSettings compressorSettingsFromJson(const nlohmann::json& j) {
  auto number = [&](const char* key) {
    const auto& v = j.at(key);
    if (!v.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &v);
    return v.get<double>();
  };
  CompressorSettings s;
  s.isOn = j.at("isOn").get<bool>();
  s.threshold = number("threshold");
  s.ratio = number("ratio");
  s.attack = number("attack");
  s.release = number("release");
  s.makeup = number("makeup");
  return s;
}

// Samples below the threshold have no overshoot, so the logarithm is taken
// only above it; the gain is an exponential rather than a power of ten. Both
// are the same numbers in double precision and keep the capture thread's
// budget for eight channels.
void Compressor::process(std::span<float> samples, const CompressorSettings& settings, double sampleRate) {
  const CompressorSettings s = settings.clamped();
  const double a = std::exp(-1.0 / (sampleRate * s.attack));
  const double r = std::exp(-1.0 / (sampleRate * s.release));
  const double slope = 1.0 - 1.0 / s.ratio;
  constexpr double kDbPerLn = 20.0 / std::numbers::ln10;
  constexpr double kLnPerDb = std::numbers::ln10 / 20.0;
  // Below this magnitude the level is certainly under the threshold.
  const double quiet = std::exp(s.threshold * kLnPerDb) * (1.0 - 1e-9);
  double R = reduction_;
  for (float& x : samples) {
    const double m = std::fabs(static_cast<double>(x));
    double T = 0;
    if (m >= quiet) {
      const double level = kDbPerLn * std::log(std::max(m, 1e-9));
      T = std::max(level - s.threshold, 0.0) * slope;
    }
    const double k = R < T ? a : r;
    R = T + k * (R - T);
    const double G = std::exp((s.makeup - R) * kLnPerDb);
    const double y = G * static_cast<double>(x);
    x = static_cast<float>(y > 1.0 ? 1.0 : (y < -1.0 ? -1.0 : y));
  }
  reduction_ = R;
}

}  // namespace corvel::core
