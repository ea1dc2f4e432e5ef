// Per-microphone compression: the user's settings for all microphones and
// the running gain reduction of one microphone's compressor.
//
// `Compressor::process` and `processChannels` run on the capture thread:
// they allocate nothing and cost one logarithm and one exponential per
// sample, several microphones side by side in SIMD lanes (AVX2 when the
// processor has it). A channel comes out the same, bit for bit, alone or
// beside others, on every instruction set. Each compressor has one owner;
// settings are passed with every call.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "src/base/closed_range.h"
#include "src/base/json.h"
#include "src/base/settings_store.h"

namespace corvel::core {

using ClosedRange = base::ClosedRange<double>;

struct CompressorSettings {
  bool isOn = true;
  double threshold = -24;  // dBFS
  double ratio = 4;
  double attack = 0.01;    // seconds
  double release = 0.15;   // seconds
  double makeup = 12;      // dB

  static constexpr ClosedRange thresholdRange{-60, 0};
  static constexpr ClosedRange ratioRange{1, 20};
  static constexpr ClosedRange attackRange{0.001, 0.2};
  static constexpr ClosedRange releaseRange{0.02, 2};
  static constexpr ClosedRange makeupRange{0, 30};
  static const CompressorSettings standard;

  // Each number clamped into its range; isOn kept.
  CompressorSettings clamped() const;

  friend bool operator==(const CompressorSettings&, const CompressorSettings&) = default;
};

// The stored form under "compressor": all six keys required on reading
// (base::JsonError otherwise).
void to_json(base::Json& out, const CompressorSettings& value);
void from_json(const base::Json& in, CompressorSettings& value);

namespace CompressorStore {
inline constexpr const char* key = "compressor";
// The stored settings, clamped; the standard preset when the key is missing
// or does not decode.
CompressorSettings load(const base::SettingsStore& store);
// Clamps, then stores. Throws std::system_error when the file cannot be
// written.
void save(base::SettingsStore& store, const CompressorSettings& settings);
}  // namespace CompressorStore

class Compressor {
 public:
  // Compresses in place; updates `reduction`.
  void process(std::span<float> samples, const CompressorSettings& settings, double sampleRate);
  // Compresses each channel with the compressor of the same index (the
  // shorter list decides how many), as process() would, but side by side:
  // the capture buffer's microphones in one call.
  static void processChannels(std::span<Compressor> compressors, std::span<const std::span<float>> channels,
                              const CompressorSettings& settings, double sampleRate);
  // The same, for compressors that are not side by side in memory (a chosen
  // few of a device's channels).
  static void processChannels(std::span<Compressor* const> compressors, std::span<const std::span<float>> channels,
                              const CompressorSettings& settings, double sampleRate);
  // Decibels of gain reduction reached at the end of the last buffer.
  double reduction() const { return reduction_; }

 private:
  double reduction_ = 0;
};

}  // namespace corvel::core
