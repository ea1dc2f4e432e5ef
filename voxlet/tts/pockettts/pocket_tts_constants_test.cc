/*
 * Pins down the PocketTTS settings that the rest of the engine relies on: the text form of
 * languages and placements, the compute units each placement resolves to, and the wording of
 * errors. The checks call the functions directly and load no model, so a failure points at a
 * changed table or string rather than at the runtime.
 */
#include "voxlet/tts/pockettts/pocket_tts_constants.h"

#include <gtest/gtest.h>

#include "voxlet/model_names.h"

namespace voxlet::tts {
namespace {

using ml::MLComputeUnits;

TEST(PocketTtsConstantsTest, LanguagesAndPlacements) {
  ASSERT_EQ(allPocketTtsLanguages().size(), 10u);
  EXPECT_EQ(allPocketTtsLanguages().front(), PocketTtsLanguage::english);
  EXPECT_EQ(allPocketTtsLanguages().back(), PocketTtsLanguage::spanish24L);
  // Parsing is exact: letter case counts, and French is accepted only as "french_24l".
  EXPECT_EQ(pocketTtsLanguageFromRawValue("french"), std::nullopt);
  EXPECT_EQ(pocketTtsLanguageFromRawValue("English"), std::nullopt);
  EXPECT_EQ(pocketTtsLanguageFromRawValue("french_24l"), PocketTtsLanguage::french24L);
  // The round trip catches a language whose raw value and parser have drifted apart, including one
  // added later to the list.
  for (const auto language : allPocketTtsLanguages())
    EXPECT_EQ(pocketTtsLanguageFromRawValue(rawValue(language)), language);
  EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::german24L), "v2.1/german_24l");
  EXPECT_EQ(transformerLayers(PocketTtsLanguage::english), 6);
  EXPECT_EQ(transformerLayers(PocketTtsLanguage::italian24L), 24);

  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane_state"), std::nullopt);
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("gpu"), PocketTtsModelPlacement::gpu);
  // The model names pick their files by the engine's own settings.
  EXPECT_TRUE(ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu)
                  .contains("flowlm_stepv2.mlmodelc"));
}

TEST(PocketTtsConstantsTest, ComputeUnitsResolve) {
  using R = PocketTtsComputeUnits::Resolved;
  const auto d = PocketTtsComputeUnits::defaults();
  // Only the second entry depends on the placement: cpuAndNeuralEngine for ane, and all for the
  // two placements in the loop below.
  EXPECT_EQ(d.resolved(PocketTtsModelPlacement::ane),
            (R{MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::all, MLComputeUnits::cpuOnly}));
  for (const auto p : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState})
    EXPECT_EQ(d.resolved(p), (R{MLComputeUnits::all, MLComputeUnits::all, MLComputeUnits::all, MLComputeUnits::cpuOnly}));
  // A uniform choice must also override that placement rule, so it is resolved with ane, the
  // placement that would otherwise change the second entry.
  const auto cpu = PocketTtsComputeUnits::uniform(MLComputeUnits::cpuOnly);
  EXPECT_EQ(cpu.resolved(PocketTtsModelPlacement::ane),
            (R{MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly}));
  const auto avoid = PocketTtsComputeUnits::avoidNeuralEngine();
  EXPECT_EQ(avoid.mimiDecoder, MLComputeUnits::cpuOnly);
  EXPECT_EQ(avoid.mimiEncoder, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(d.stateModelUnits(), MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(d.mimiEncoderUnits(), MLComputeUnits::cpuAndGPU);
  EXPECT_NE(d, avoid);

  EXPECT_EQ(pocketTtsLabel(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
  // A value outside the named units still gets a label, and the number is kept in it.
  EXPECT_EQ(pocketTtsLabel(7), "unknown(7)");
  EXPECT_STREQ(PocketTTSError::corruptedModel("flowlm_step").what(), "Model flowlm_step is corrupted");
  EXPECT_STREQ(PocketTTSError::processingFailed("PocketTTS x").what(), "Processing failed: PocketTTS x");
}

}  // namespace
}  // namespace voxlet::tts
