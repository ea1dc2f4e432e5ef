/*
 * Checks the variant table, the per-engine settings and the factory against expectations written
 * out by hand. The factory test works on the process-wide Nemotron maker, so its steps depend on
 * order: the default recognizer is built with no maker set, then a recording maker serves the
 * remaining calls, and the registry is emptied at the end. Recognizers are built and inspected,
 * but their models are never loaded.
 */
#include "voxlet/asr/streaming/streaming_model_variant.h"

#include <gtest/gtest.h>

#include "voxlet/asr/nemotron/streaming_nemotron_asr_manager.h"
#include "voxlet/asr/streaming/eou/streaming_eou_asr_manager.h"
#include "voxlet/asr/streaming/unified/streaming_unified_asr_manager.h"
#include "voxlet/asr/streaming/unified/unified_asr_manager.h"

namespace voxlet {
namespace {

using V = StreamingModelVariant;
using Vs = StreamingModelVariants;

// The expected rows repeat the production table on purpose: identifiers are stable names that
// callers may hold, so changing one has to fail here.
TEST(StreamingModelVariantTest, TheElevenVariants) {
  struct Case {
    V variant;
    const char* raw;
    const char* display;
    StreamingEngineFamily family;
    Repo::Value repo;
  };
  const Case cases[] = {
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
  };
  // Fatal on mismatch, because the loop below indexes allCases() by position in this list.
  ASSERT_EQ(Vs::allCases().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Comparing by position also pins the order, and with it the match between enum values and
    // table rows that the lookups depend on.
    EXPECT_EQ(Vs::allCases()[i], c.variant);
    EXPECT_EQ(Vs::rawValue(c.variant), c.raw);
    EXPECT_EQ(Vs::fromRawValue(c.raw), c.variant);
    EXPECT_EQ(Vs::displayName(c.variant), c.display);
    EXPECT_EQ(Vs::engineFamily(c.variant), c.family);
    EXPECT_EQ(Vs::repo(c.variant), Repo(c.repo));
  }
  // The same text is a family name but no variant identifier, which shows that variant lookup does
  // not accept a prefix.
  EXPECT_EQ(Vs::fromRawValue("parakeet-unified"), std::nullopt);
  EXPECT_EQ(streamingEngineFamilyFromRawValue("parakeet-unified"), StreamingEngineFamily::parakeetUnified);
  EXPECT_EQ(streamingEngineFamilyFromRawValue("nemotron"), StreamingEngineFamily::nemotron);
  // A capital letter is enough to miss, as lookup is case-sensitive.
  EXPECT_EQ(streamingEngineFamilyFromRawValue("Nemotron"), std::nullopt);
}

// Each lookup is tried with a variant of its own engine and with one it must refuse, since the
// factory chooses the recognizer by which lookup answers.
TEST(StreamingModelVariantTest, EngineSettings) {
  EXPECT_EQ(Vs::eouChunkSize(V::parakeetEou320ms), StreamingChunkSize::ms320);
  EXPECT_EQ(Vs::eouChunkSize(V::nemotron560ms), std::nullopt);
  EXPECT_EQ(Vs::nemotronChunkSize(V::nemotron1120ms), NemotronChunkSize::ms1120);
  EXPECT_EQ(Vs::nemotronChunkSize(V::parakeetEou160ms), std::nullopt);
  EXPECT_EQ(Vs::unifiedConfig(V::parakeetUnified640ms), UnifiedConfig::preset(7, 1));
  EXPECT_EQ(Vs::unifiedConfig(V::parakeetUnified320ms), UnifiedConfig::preset(2, 2));
  // The batch variant belongs to the Unified family yet has no streaming settings; an answer here
  // would make the factory build the streaming recognizer for it.
  EXPECT_EQ(Vs::unifiedConfig(V::parakeetUnifiedOffline15s), std::nullopt);
  EXPECT_EQ(Vs::unifiedConfig(V::parakeetEou160ms), std::nullopt);
}

// A recognizer put behind the Nemotron variants in its place.
class NamedOnly final : public StreamingAsrManager {
 public:
  // Only the name matters; the other operations are empty so that the class can be instantiated.
  explicit NamedOnly(std::string name) : name_(std::move(name)) {}
  std::string displayName() const override { return name_; }
  void loadModels() override {}
  void appendAudio(const AudioPCMBuffer&) override {}
  void processBufferedAudio() override {}
  std::string finish() override { return ""; }
  void reset() override {}
  void cleanup() override {}
  void setPartialTranscriptCallback(PartialTranscriptCallback) override {}
  std::string getPartialTranscript() override { return ""; }

 private:
  std::string name_;
};

TEST(StreamingModelVariantTest, TheFactoryBuildsEveryVariantWithoutLoading) {
  // Without a maker of its own the factory builds the Nemotron recognizer.
  Vs::registerNemotronMaker(nullptr);
  auto nemotron = Vs::createManager(V::nemotron560ms);
  // The dynamic cast checks the concrete class, which the StreamingAsrManager pointer alone would
  // not reveal.
  ASSERT_NE(dynamic_cast<StreamingNemotronAsrManager*>(nemotron.get()), nullptr);
  std::vector<std::pair<NemotronChunkSize, ml::MLComputeUnits>> made;
  // Records the size and compute units of each call, so the test can tell which variants reached
  // the maker and with what configuration.
  Vs::registerNemotronMaker([&](const ml::MLModelConfiguration& c, NemotronChunkSize size) {
    made.emplace_back(size, c.computeUnits);
    // The enum's integer value is its length in milliseconds, so ms560 yields "Nemotron 0.6B
    // (560ms)", the variant's own display name that the loop below expects.
    return std::make_unique<NamedOnly>("Nemotron 0.6B (" + std::to_string(static_cast<int>(size)) + "ms)");
  });
  // Every recognizer names itself as its variant does, but the 320 ms
  // end-of-utterance model, named after its 630 ms window.
  for (V v : Vs::allCases()) {
    auto m = Vs::createManager(v);
    ASSERT_NE(m, nullptr);
    const std::string expected =
        v == V::parakeetEou320ms ? std::string("Parakeet EOU 120M (630ms)") : Vs::displayName(v);
    EXPECT_EQ(m->displayName(), expected);
    // A recognizer that has processed nothing must answer with an empty transcript, even before
    // its models are loaded.
    EXPECT_EQ(m->getPartialTranscript(), "");
  }
  // Eleven variants were built but only the three Nemotron ones may reach the maker. The
  // recognizer built earlier is not counted, as no maker was registered then.
  EXPECT_EQ(made.size(), 3u);
  // The loop passed no configuration, so this is the factory's default.
  EXPECT_EQ(made[0].second, ml::MLComputeUnits::cpuAndNeuralEngine);

  // A configuration unlike the default shows that the caller's choice is passed on and not
  // replaced.
  ml::MLModelConfiguration gpu;
  gpu.computeUnits = ml::MLComputeUnits::cpuAndGPU;
  auto eou = Vs::createManager(V::parakeetEou1280ms, gpu);
  auto* e = dynamic_cast<StreamingEouAsrManager*>(eou.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->chunkSize(), StreamingChunkSize::ms1280);
  // The factory fixes the debounce at 1280 ms for every end-of-utterance variant; that it equals
  // this variant's chunk length is a coincidence of the case chosen.
  EXPECT_EQ(e->eouDebounceMs(), 1280);
  EXPECT_FALSE(e->debugFeatures());
  EXPECT_EQ(e->configuration(), gpu);
  auto unified = Vs::createManager(V::parakeetUnified640ms);
  auto* u = dynamic_cast<StreamingUnifiedAsrManager*>(unified.get());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->config(), UnifiedConfig::preset(7, 1));
  EXPECT_EQ(u->encoderPrecision(), UnifiedEncoderPrecision::int8);
  auto batch = Vs::createManager(V::parakeetUnifiedOffline15s);
  auto* b = dynamic_cast<UnifiedAsrManager*>(batch.get());
  ASSERT_NE(b, nullptr);
  // The batch recognizer gets its preset straight from the factory, since unifiedConfig() returns
  // nothing for this variant.
  EXPECT_EQ(b->config(), UnifiedConfig::preset(13, 13));
  // The returned recognizer is discarded at once; what counts is the entry its maker call adds to
  // the record.
  Vs::createManager(V::nemotron2240ms, gpu);
  EXPECT_EQ(made.back(), std::make_pair(NemotronChunkSize::ms2240, ml::MLComputeUnits::cpuAndGPU));
  // The maker holds a reference to the local vector, so it must leave the process-wide registry
  // before the vector is destroyed, or a later Nemotron build would write through a dangling
  // reference.
  Vs::registerNemotronMaker(nullptr);
}

}  // namespace
}  // namespace voxlet
