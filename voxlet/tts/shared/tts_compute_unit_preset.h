// TtsComputeUnitPreset: a named choice of compute units for a synthesis
// engine's models, with the spellings a command line accepts. Plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/ml/ml_model_configuration.h"

namespace voxlet::tts {

enum class TtsComputeUnitPreset { defaultPreset, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

const std::vector<TtsComputeUnitPreset>& allComputeUnitPresets();
// "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string_view rawValue(TtsComputeUnitPreset preset);
std::optional<TtsComputeUnitPreset> computeUnitPresetFromRawValue(std::string_view text);
// The first command-line spelling: "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset);
// Lower-cases (no trimming) and accepts every spelling of the preset.
std::optional<TtsComputeUnitPreset> computeUnitPresetFromCliValue(std::string_view text);
// One setting for every model of an engine; none for the default and for the
// per-stage placement.
std::optional<ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace voxlet::tts
