#include "voxlet/shared/asr_performance_metrics.h"

#include <cstdio>

namespace voxlet {
namespace {

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
  return "Performance Metrics:\n- Preprocessor: " + format("%.3f", preprocessorTime) + "s\n- Encoder: " +
         format("%.3f", encoderTime) + "s\n- Decoder: " + format("%.3f", decoderTime) + "s\n- Total: " +
         format("%.3f", totalProcessingTime) + "s\n- RTFx: " + format("%.1f", rtfx) + "x real-time\n- Peak Memory: " +
         format("%.1f", peakMemoryMB) + " MB\n- GPU Utilization: " +
         (gpuUtilization ? format("%.1f%%", *gpuUtilization) : std::string("N/A"));
}

void to_json(nlohmann::json& j, const ASRPerformanceMetrics& m) {
  j = nlohmann::json{{"preprocessorTime", m.preprocessorTime}, {"encoderTime", m.encoderTime},
                     {"decoderTime", m.decoderTime},           {"totalProcessingTime", m.totalProcessingTime},
                     {"rtfx", m.rtfx},                         {"peakMemoryMB", m.peakMemoryMB}};
  if (m.gpuUtilization) j["gpuUtilization"] = *m.gpuUtilization;
}

void from_json(const nlohmann::json& j, ASRPerformanceMetrics& m) {
  auto number = [&j](const char* key) {
    const auto& v = j.at(key);
    if (!v.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &j);
    return v.get<double>();
  };
  m.preprocessorTime = number("preprocessorTime");
  m.encoderTime = number("encoderTime");
  m.decoderTime = number("decoderTime");
  m.totalProcessingTime = number("totalProcessingTime");
  m.rtfx = static_cast<float>(number("rtfx"));
  m.peakMemoryMB = static_cast<float>(number("peakMemoryMB"));
  if (j.contains("gpuUtilization") && !j["gpuUtilization"].is_null())
    m.gpuUtilization = static_cast<float>(number("gpuUtilization"));
  else
    m.gpuUtilization.reset();
}

}  // namespace voxlet
