/*
 * Answers the language, placement and compute-unit lookups from one constant table and a few small
 * switches. Language queries go through row(), which indexes the table by enum value, while
 * parsing walks the same table comparing text, so both directions share one spelling. Compute
 * units stay optional per model until a caller resolves them, and only then does a default fill
 * the gap.
 */
#include "voxlet/tts/pockettts/pocket_tts_constants.h"

#include <array>
#include <utility>

#include "voxlet/ml/ml_model_configuration.h"

namespace voxlet::tts {
namespace {

using ml::MLComputeUnits;

struct LanguageRow {
  PocketTtsLanguage language;
  std::string_view raw;
  int layers;
};

// Entries must stay in the enum's declaration order, because row() indexes by numeric value:
// french24L is 1, so it must be the second entry. A swapped pair would return the wrong name and
// layer count without any error.
constexpr std::array<LanguageRow, 10> kLanguages{{
    {PocketTtsLanguage::english, "english", 6},
    {PocketTtsLanguage::french24L, "french_24l", 24},
    {PocketTtsLanguage::german, "german", 6},
    {PocketTtsLanguage::german24L, "german_24l", 24},
    {PocketTtsLanguage::italian, "italian", 6},
    {PocketTtsLanguage::italian24L, "italian_24l", 24},
    {PocketTtsLanguage::portuguese, "portuguese", 6},
    {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
    {PocketTtsLanguage::spanish, "spanish", 6},
    {PocketTtsLanguage::spanish24L, "spanish_24l", 24},
}};

// Precondition: language is a declared enumerator, since its value is the index.
const LanguageRow& row(PocketTtsLanguage language) { return kLanguages[static_cast<size_t>(language)]; }

}  // namespace

const std::vector<PocketTtsLanguage>& allPocketTtsLanguages() {
  static const std::vector<PocketTtsLanguage> all = [] {
    std::vector<PocketTtsLanguage> v;
    for (const auto& r : kLanguages) v.push_back(r.language);
    return v;
  }();
  return all;
}

std::string_view rawValue(PocketTtsLanguage language) { return row(language).raw; }

std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view text) {
  for (const auto& r : kLanguages)
    if (r.raw == text) return r.language;
  return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + std::string(rawValue(language)); }

int transformerLayers(PocketTtsLanguage language) { return row(language).layers; }

std::string_view rawValue(PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return "gpu";
    case PocketTtsModelPlacement::ane:
      return "ane";
    // Leaves the switch so that the function ends in a return on every path.
    case PocketTtsModelPlacement::aneState:
      break;
  }
  return "ane-state";
}

// Tests each placement through rawValue(), so the accepted text can't drift from the printed text.
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view text) {
  for (auto p : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
    if (rawValue(p) == text) return p;
  return std::nullopt;
}

// Values follow field order: conditioner, flowLM, flowDecoder, mimiDecoder, mimiEncoder.
PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
  return {MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuOnly,
          MLComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(MLComputeUnits units) {
  return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
  // Only ane changes the flowLM default; gpu and aneState both get all. With no field set, ane
  // resolves to all, cpuAndNeuralEngine, all, cpuOnly.
  const auto flowDefault =
      placement == PocketTtsModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
  return {conditioner.value_or(MLComputeUnits::all), flowLM.value_or(flowDefault),
          flowDecoder.value_or(MLComputeUnits::all), mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

// Honours the same flowLM override as resolved(), but its default doesn't depend on the placement.
MLComputeUnits PocketTtsComputeUnits::stateModelUnits() const {
  return flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
}

MLComputeUnits PocketTtsComputeUnits::mimiEncoderUnits() const {
  return mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
}

std::string pocketTtsLabel(MLComputeUnits units) { return pocketTtsLabel(static_cast<int>(units)); }

std::string pocketTtsLabel(int raw) {
  switch (raw) {
    case 0:
      return "cpuOnly";
    case 1:
      return "cpuAndGPU";
    case 2:
      return "all";
    case 3:
      return "cpuAndNeuralEngine";
    default:
      return "unknown(" + std::to_string(raw) + ")";
  }
}

}  // namespace voxlet::tts
