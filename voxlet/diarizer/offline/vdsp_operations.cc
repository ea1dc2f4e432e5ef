#include "voxlet/diarizer/offline/vdsp_operations.h"

#include <cblas.h>

#include <cmath>
#include <limits>

namespace voxlet::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& values) {
  if (values.empty()) return values;
  float sum = 0.0f;
  for (float v : values) sum += v * v;
  float norm = std::sqrt(sum);
  if (!(norm > 1e-12f)) norm = 1e-12f;
  const float scale = 1.0f / norm;
  std::vector<float> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = values[i] * scale;
  return out;
}

float logSumExp(const std::vector<float>& values) {
  if (values.empty()) return -std::numeric_limits<float>::infinity();
  float m = values[0];
  for (float v : values) {
    if (v > m) m = v;
  }
  float total = 0.0f;
  for (float v : values) total += std::exp(v - m);
  return m + std::log(total);
}

float dotProduct(const float* a, const float* b, size_t n) {
  if (n == 0) return 0.0f;
  return cblas_sdot(static_cast<blasint>(n), a, 1, b, 1);
}

}  // namespace voxlet::VDSPOperations
