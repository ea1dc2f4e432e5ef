// The Parakeet Unified 0.6B models' shared settings: the window geometry of a
// streaming encoder (left context, chunk and look-ahead in 80 ms encoder
// frames), the front end and decoder sizes, and the encoder precision.
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

enum class UnifiedEncoderPrecision { int8, fp16 };

// "int8", "fp16".
std::string rawValue(UnifiedEncoderPrecision precision);
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text);
// int8, fp16.
const std::vector<UnifiedEncoderPrecision>& allUnifiedEncoderPrecisions();

struct UnifiedConfig {
  int64_t leftFrames = 70;
  int64_t chunkFrames = 13;
  int64_t rightFrames = 13;
  int64_t sampleRate = 16000;
  int64_t frameSamples = 1280;
  int64_t melFeatures = 128;
  int64_t decoderLayers = 2;
  int64_t decoderHidden = 640;
  int64_t blankIdx = 1024;
  int64_t maxSymbolsPerFrame = 10;

  // The published models' values with the given chunk and look-ahead.
  static UnifiedConfig preset(int64_t chunkFrames, int64_t rightFrames);

  // "70_13_13" for the 13/13 preset: the left, chunk and right frames.
  std::string contextSuffix() const;
  int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
  int64_t chunkSamples() const { return chunkFrames * frameSamples; }
  int64_t rightSamples() const { return rightFrames * frameSamples; }
  // Chunk plus look-ahead in milliseconds, truncated.
  int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }

  bool operator==(const UnifiedConfig&) const = default;
};

}  // namespace voxlet
