/*
 * Renders one transcription's metrics as readable text and converts them to and from JSON. The
 * optional GPU figure drives the branches: the text shows N/A when it is missing, writing leaves
 * out its key, and reading accepts that.
 */
#include "voxlet/shared/asr_performance_metrics.h"

#include "voxlet/shared/json_fields.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

std::string ASRPerformanceMetrics::summary() const {
  // The GPU figure is printed unscaled, so a stored 45 reads 45.0%.
  return "Performance Metrics:\n- Preprocessor: " + formatNumber("%.3f", preprocessorTime) +
         "s\n- Encoder: " + formatNumber("%.3f", encoderTime) + "s\n- Decoder: " + formatNumber("%.3f", decoderTime) +
         "s\n- Total: " + formatNumber("%.3f", totalProcessingTime) + "s\n- RTFx: " + formatNumber("%.1f", rtfx) +
         "x real-time\n- Peak Memory: " + formatNumber("%.1f", peakMemoryMB) + " MB\n- GPU Utilization: " +
         (gpuUtilization ? formatNumber("%.1f%%", *gpuUtilization) : std::string("N/A"));
}

void to_json(nlohmann::json& j, const ASRPerformanceMetrics& m) {
  j = nlohmann::json{{"preprocessorTime", m.preprocessorTime}, {"encoderTime", m.encoderTime},
                     {"decoderTime", m.decoderTime},           {"totalProcessingTime", m.totalProcessingTime},
                     {"rtfx", m.rtfx},                         {"peakMemoryMB", m.peakMemoryMB}};
  if (m.gpuUtilization) j["gpuUtilization"] = *m.gpuUtilization;
}

void from_json(const nlohmann::json& j, ASRPerformanceMetrics& m) {
  // Fields are assigned one at a time, so a throw at a later key leaves the earlier ones already
  // overwritten in m.
  m.preprocessorTime = requiredNumber(j, "preprocessorTime");
  m.encoderTime = requiredNumber(j, "encoderTime");
  m.decoderTime = requiredNumber(j, "decoderTime");
  m.totalProcessingTime = requiredNumber(j, "totalProcessingTime");
  m.rtfx = static_cast<float>(requiredNumber(j, "rtfx"));
  m.peakMemoryMB = static_cast<float>(requiredNumber(j, "peakMemoryMB"));
  // An absent key and an explicit null both mean no value; the reset matters when m is reused and
  // still holds an older figure.
  if (j.contains("gpuUtilization") && !j["gpuUtilization"].is_null())
    m.gpuUtilization = static_cast<float>(requiredNumber(j, "gpuUtilization"));
  else
    m.gpuUtilization.reset();
}

}  // namespace voxlet
