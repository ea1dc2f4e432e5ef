/*
 * Maps compute-unit presets to their names and back through one constant table. Lookups by preset
 * index the table directly, while lookups by text scan it and return no value when nothing
 * matches.
 */
#include "voxlet/tts/shared/tts_compute_unit_preset.h"

#include <array>

namespace voxlet::tts {
namespace {

struct Row {
  TtsComputeUnitPreset preset;
  std::string_view raw;
  std::array<std::string_view, 3> spellings;  // the first is the command-line value
};

// Rows must keep the order of the enumerators, because presetRow uses the enum value as the index;
// a preset inserted in one place only would return another one's names.
constexpr std::array<Row, 5> kRows{{
    {TtsComputeUnitPreset::defaultPreset, "default", {"default", "", ""}},
    {TtsComputeUnitPreset::allAne, "allAne", {"all-ane", "ane", "neural-engine"}},
    {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}},
    {TtsComputeUnitPreset::cpuOnly, "cpuOnly", {"cpu-only", "cpu", "cpuonly"}},
    {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", {"ane-tail-gpu", "anetailgpu", "m5"}},
}};

const Row& presetRow(TtsComputeUnitPreset p) { return kRows[static_cast<size_t>(p)]; }

}  // namespace

const std::vector<TtsComputeUnitPreset>& allComputeUnitPresets() {
  static const std::vector<TtsComputeUnitPreset> all{TtsComputeUnitPreset::defaultPreset, TtsComputeUnitPreset::allAne,
                                                     TtsComputeUnitPreset::cpuAndGpu, TtsComputeUnitPreset::cpuOnly,
                                                     TtsComputeUnitPreset::aneTailGpu};
  return all;
}

std::string_view rawValue(TtsComputeUnitPreset preset) { return presetRow(preset).raw; }

// Exact and case-sensitive, unlike the command-line lookup: "allane" finds nothing here.
std::optional<TtsComputeUnitPreset> computeUnitPresetFromRawValue(std::string_view text) {
  for (const auto& r : kRows)
    if (r.raw == text) return r.preset;
  return std::nullopt;
}

std::string_view cliValue(TtsComputeUnitPreset preset) { return presetRow(preset).spellings[0]; }

// Lowers ASCII letters only, so "ALL-ANE" matches "all-ane" whatever the locale. Blank slots are
// skipped, or empty text would match a row with fewer than three spellings.
std::optional<TtsComputeUnitPreset> computeUnitPresetFromCliValue(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& r : kRows)
    for (auto s : r.spellings)
      if (!s.empty() && s == lowered) return r.preset;
  return std::nullopt;
}

std::optional<ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) {
  switch (preset) {
    case TtsComputeUnitPreset::allAne:
      return ml::MLComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu:
      return ml::MLComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly:
      return ml::MLComputeUnits::cpuOnly;
    // Reached by defaultPreset and aneTailGpu, which have no single setting; a newly added preset
    // would also land here without notice.
    default:
      return std::nullopt;
  }
}

}  // namespace voxlet::tts
