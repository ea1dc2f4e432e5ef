// The timing and memory figures of one transcription, with their JSON form
// (keys equal to the field names; gpuUtilization only when present) and a
// multi-line summary.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace voxlet {

struct ASRPerformanceMetrics {
  double preprocessorTime = 0;
  double encoderTime = 0;
  double decoderTime = 0;
  double totalProcessingTime = 0;
  float rtfx = 0;
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization;

  bool operator==(const ASRPerformanceMetrics&) const = default;
  std::string summary() const;
};

void to_json(nlohmann::json& j, const ASRPerformanceMetrics& m);
// Throws nlohmann::json::exception for a missing key or a value of the wrong kind.
void from_json(const nlohmann::json& j, ASRPerformanceMetrics& m);

}  // namespace voxlet
