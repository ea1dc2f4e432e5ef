// VDSPOperations: two stateless vector helpers on 32-bit floats. Never fail.
#pragma once

#include <vector>

namespace voxlet::VDSPOperations {

// Scales to unit length; a norm at or below 1e-12 is treated as 1e-12, so
// zeros stay zeros.
std::vector<float> l2Normalize(const std::vector<float>& values);

// ln(sum(exp(x))) computed around the maximum, so large values do not
// overflow; negative infinity for an empty list.
float logSumExp(const std::vector<float>& values);

}  // namespace voxlet::VDSPOperations
