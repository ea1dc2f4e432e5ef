// Plain values that say how a model is loaded and how one prediction runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::ml {

// Which processors a model may use. On this platform every backend runs on
// the CPU; the choice is kept so that loaders state their intent and a later
// backend with an accelerator can honour it.
enum class MLComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

std::string_view computeUnitsName(MLComputeUnits units);
std::optional<MLComputeUnits> computeUnitsFromName(std::string_view name);

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  bool operator==(const MLModelConfiguration&) const = default;
};

struct MLPredictionOptions {
  // Arrays the caller provides for named outputs: a backed output is written
  // into its array (same shape, any element type) and that very array comes
  // back as the output value.
  std::map<std::string, MLMultiArrayPtr> outputBackings;
};

}  // namespace voxlet::ml
