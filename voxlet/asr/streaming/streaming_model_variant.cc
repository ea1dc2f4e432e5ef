/*
 * Maps each streaming variant to its names, engine family, repository and settings, and builds the
 * matching recognizer. Constant traits come from one table indexed by enum value, while engine
 * settings come from three switches that return nothing for a variant of another engine. The
 * factory relies on that: it asks the switches in turn, the first to answer picks the recognizer
 * class, and a variant none of them knows gets the batch recognizer. The only mutable state is the
 * process-wide Nemotron maker, read and replaced under a mutex.
 */
#include "voxlet/asr/streaming/streaming_model_variant.h"

#include <array>
#include <mutex>

#include "voxlet/asr/nemotron/streaming_nemotron_asr_manager.h"
#include "voxlet/asr/streaming/eou/streaming_eou_asr_manager.h"
#include "voxlet/asr/streaming/unified/streaming_unified_asr_manager.h"
#include "voxlet/asr/streaming/unified/unified_asr_manager.h"
#include "voxlet/asr/streaming/unified/unified_model_loader.h"

namespace voxlet {

namespace {

using V = StreamingModelVariant;

struct VariantRow {
  V variant;
  const char* raw;
  const char* display;
  StreamingEngineFamily family;
  Repo::Value repo;
};

// Row order must equal the enum's declaration order, because variantRow() indexes by enum value:
// parakeetUnified320ms has value 8 and sits in row 8. A new variant needs a row at its own
// position and a larger array size; a larger size without the row would leave null name pointers
// behind.
constexpr std::array<VariantRow, 11> kVariantRows{{
    {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou160},
    {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou320},
    {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou1280},
    {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming2240},
    {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming1120},
    {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming560},
    {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
}};

// There is no range check, so the argument must be a declared enumerator.
const VariantRow& variantRow(V v) { return kVariantRows[static_cast<size_t>(v)]; }

std::mutex gMakerMutex;
// The function-local static is constructed on first use, so a maker can be registered even during
// static initialization of another source file. Callers hold gMakerMutex while they use the
// returned reference.
StreamingModelVariants::NemotronMaker& nemotronMaker() {
  static StreamingModelVariants::NemotronMaker maker;
  return maker;
}

}  // namespace

const std::vector<StreamingModelVariant>& StreamingModelVariants::allCases() {
  // Built once from the table, with initialization that is safe across threads; the reference
  // stays valid for the rest of the program.
  static const std::vector<V> all = [] {
    std::vector<V> v;
    for (const auto& r : kVariantRows) v.push_back(r.variant);
    return v;
  }();
  return all;
}

std::string StreamingModelVariants::rawValue(V variant) { return variantRow(variant).raw; }

// The match is exact and case-sensitive. No two rows share an identifier, so the first hit is the
// only one.
std::optional<V> StreamingModelVariants::fromRawValue(std::string_view text) {
  for (const auto& r : kVariantRows)
    if (text == r.raw) return r.variant;
  return std::nullopt;
}

std::string StreamingModelVariants::displayName(V variant) { return variantRow(variant).display; }
StreamingEngineFamily StreamingModelVariants::engineFamily(V variant) { return variantRow(variant).family; }
Repo StreamingModelVariants::repo(V variant) { return variantRow(variant).repo; }

// An empty result means "not this engine", and createManager() uses it as its test, so a new
// end-of-utterance variant must be added here as well as in the table.
std::optional<StreamingChunkSize> StreamingModelVariants::eouChunkSize(V variant) {
  switch (variant) {
    case V::parakeetEou160ms: return StreamingChunkSize::ms160;
    case V::parakeetEou320ms: return StreamingChunkSize::ms320;
    case V::parakeetEou1280ms: return StreamingChunkSize::ms1280;
    default: return std::nullopt;
  }
}

std::optional<NemotronChunkSize> StreamingModelVariants::nemotronChunkSize(V variant) {
  switch (variant) {
    case V::nemotron2240ms: return NemotronChunkSize::ms2240;
    case V::nemotron1120ms: return NemotronChunkSize::ms1120;
    case V::nemotron560ms: return NemotronChunkSize::ms560;
    default: return std::nullopt;
  }
}

// In each row the two preset arguments add up to the named latency divided by 80 ms: 13 + 13 = 26
// gives 2080, 7 + 7 = 14 gives 1120, 2 + 2 = 4 gives 320 and 7 + 1 = 8 gives 640.
std::optional<UnifiedConfig> StreamingModelVariants::unifiedConfig(V variant) {
  switch (variant) {
    case V::parakeetUnified2080ms: return UnifiedConfig::preset(13, 13);
    case V::parakeetUnified1120ms: return UnifiedConfig::preset(7, 7);
    case V::parakeetUnified320ms: return UnifiedConfig::preset(2, 2);
    case V::parakeetUnified640ms: return UnifiedConfig::preset(7, 1);
    default: return std::nullopt;
  }
}

// Only later createManager() calls see the new maker; one that has already copied the old maker
// still runs it.
void StreamingModelVariants::registerNemotronMaker(NemotronMaker maker) {
  std::lock_guard lock(gMakerMutex);
  nemotronMaker() = std::move(maker);
}

std::unique_ptr<StreamingAsrManager> StreamingModelVariants::createManager(
    V variant, const std::optional<ml::MLModelConfiguration>& configuration) {
  const ml::MLModelConfiguration c = configuration.value_or(UnifiedModelLoader::defaultConfiguration());
  if (auto size = eouChunkSize(variant)) return std::make_unique<StreamingEouAsrManager>(c, *size, 1280, false);
  if (auto size = nemotronChunkSize(variant)) {
    // The maker is copied under the lock and called after the lock is released. A slow maker then
    // holds up no other thread, and one that itself registers a maker does not deadlock on the
    // non-recursive mutex.
    NemotronMaker maker;
    {
      std::lock_guard lock(gMakerMutex);
      maker = nemotronMaker();
    }
    if (maker) return maker(c, *size);
    return std::make_unique<StreamingNemotronAsrManager>(c, *size);
  }
  if (auto config = unifiedConfig(variant))
    return std::make_unique<StreamingUnifiedAsrManager>(c, *config, UnifiedEncoderPrecision::int8);
  // Reached by parakeetUnifiedOffline15s, the one variant for which all three lookups return
  // nothing. A variant added without a case in one of them would end up here too.
  return std::make_unique<UnifiedAsrManager>(c, UnifiedConfig::preset(13, 13), UnifiedEncoderPrecision::int8);
}

std::string rawValue(StreamingEngineFamily family) {
  switch (family) {
    case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
    case StreamingEngineFamily::nemotron: return "nemotron";
    case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
  }
  // The switch has no default, so compilers can warn about an unhandled family; this return serves
  // only values outside the enum.
  return "";
}

// Compares against rawValue(), so the spellings live in one place, but a new family must also join
// this list to be found.
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text) {
  for (auto f : {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron,
                 StreamingEngineFamily::parakeetUnified})
    if (text == rawValue(f)) return f;
  return std::nullopt;
}

}  // namespace voxlet
