/*
 * Checks which model file names each repository needs and how the small naming helpers build them.
 * A table drives getRequiredModelNames over repository and variant pairs, and longer lists are
 * checked by size alone. The remaining tests call the per-family helpers for Sortformer, LSEEND,
 * Supertonic3, PocketTTS and others directly. Everything works on strings and configurations,
 * except the LuxTts test, which changes an environment variable of the whole process and removes
 * it again at its end.
 */
#include "voxlet/model_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace voxlet {
namespace model_names_test {

using namespace ModelNames;

// One row of the table: the arguments of a getRequiredModelNames call and the full set it must
// return, so an extra name fails the row as much as a missing one.
struct RequiredCase {
  Repo repo;
  // An empty optional means that no variant was asked for, which is a different input from a
  // variant the repository does not know.
  std::optional<std::string> variant;
  NameSet expected;
};

TEST(ModelNamesTest, RequiredNamesByRepositoryAndVariant) {
  // Rows come in near pairs that pin exact, case-sensitive matching. For parakeetV3, "int4"
  // selects EncoderInt4.mlmodelc while "INT4" gets the plain Encoder.mlmodelc; "int8-v2" selects
  // Encoder_v2.mlmodelc while "int8_v2" does not. For parakeetUnified, "offline" brings the int8
  // encoder, "offline-fp16" the plain one, and "fp16" no encoder at all.
  std::vector<RequiredCase> cases{
      {Repo::parakeetV3, "int4", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "INT4", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "int8_v2", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetV3, "int8-v2", {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {Repo::parakeetTdtCtc110m, std::nullopt, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::canary1bV2, std::nullopt, {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, "fp16", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
      {Repo::diarizer, "offline", {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
      {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
      {Repo::sortformer, "v3/fp16/Sortformer_v2.1.mlmodelc", {"v3/fp16/Sortformer_v2.1.mlmodelc"}},
      {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
      {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
      {Repo::parakeetUnified, "offline-fp16", {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
      {Repo::parakeetUnified, "offline", {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json", "parakeet_unified_encoder_int8.mlmodelc"}},
      {Repo::parakeetUnified, "fp16", {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"}},
      {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
      {Repo::senseVoiceSmall, "fp16", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::chatterboxNano, "extended", {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
      {Repo::ruzuzaVavZh, std::nullopt, {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail_v2.mlmodelc", "vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}},
      {Repo::nemotronMultilingual, std::nullopt, {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
      {Repo::parakeetEou160, std::nullopt, {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so one run reports every bad row. The
    // repository and variant are printed because the line number is the same for all of them; "-"
    // stands for no variant.
    EXPECT_EQ(getRequiredModelNames(c.repo, c.variant), c.expected) << c.repo.rawValue() << " " << c.variant.value_or("-");
  }
  // Upper-case "T64" is not taken as the "t64" bucket, which has two files in the table above, and
  // falls back to the family's general list.
  EXPECT_EQ(getRequiredModelNames(Repo::styletts2, "T64"), StyleTTS2::requiredModels());
  // From here only sizes are compared, so a renamed file passes these checks but an added or
  // dropped one does not.
  EXPECT_EQ(getRequiredModelNames(Repo::styletts2, "all").size(), 14u);
  EXPECT_EQ(getRequiredModelNames(Repo::lseendDihard3).size(), 20u);
  EXPECT_EQ(getRequiredModelNames(Repo::sortformer).size(), 7u);
  EXPECT_EQ(getRequiredModelNames(Repo::doveruvNano).size(), 9u);
  // Without a variant, each listed repository must still name at least one file, so a repository
  // added to allCases() without a list of its own fails here.
  for (Repo r : Repo::allCases()) EXPECT_FALSE(getRequiredModelNames(r).empty()) << r.rawValue();
}

// Compatibility depends on the configuration's values, and the file name on both variant and
// precision.
TEST(ModelNamesTest, SortformerVariantsAndCompatibility) {
  auto config = Sortformer::defaultConfiguration(Sortformer::Variant::balancedV2_1);
  EXPECT_TRUE(Sortformer::isCompatible(Sortformer::Variant::balancedV2_1, config));
  // Changing this single field is enough to break the match that held two lines earlier.
  config.fifoLen = 40;
  EXPECT_FALSE(Sortformer::isCompatible(Sortformer::Variant::balancedV2_1, config));
  // A configuration made for one variant can suit another: the V2 high-context model accepts the
  // V2_1 defaults.
  EXPECT_TRUE(Sortformer::isCompatible(Sortformer::Variant::highContextV2,
                                       Sortformer::defaultConfiguration(Sortformer::Variant::highContextV2_1)));
  // The precision appears as a folder in the name, here "palettized", and not in the file name
  // itself.
  EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::balancedV2_1, Sortformer::ModelPrecision::palettized),
            "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc");
  // A plain SortformerConfig belongs to no bundle, and the lookup answers with nothing instead of
  // a default. The default variant's configuration must lead back to defaultBundle.
  EXPECT_EQ(Sortformer::bundle(SortformerConfig{}), std::nullopt);
  EXPECT_EQ(Sortformer::bundle(Sortformer::defaultConfiguration(Sortformer::defaultVariant)), std::string(Sortformer::defaultBundle));
  EXPECT_EQ(Sortformer::offlineBundle(Sortformer::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
}

TEST(ModelNamesTest, StepSizesAndFileNamesOfTheSmallFamilies) {
  // 0 and 6 are rejected and 3 is 300 ms, so raw values are small codes and not milliseconds.
  EXPECT_EQ(LSEEND::stepSizeFromRawValue(0), std::nullopt);
  EXPECT_EQ(LSEEND::stepSizeFromRawValue(6), std::nullopt);
  // ASSERT ends the test at once on a mismatch, so the families below are then not checked in that
  // run.
  ASSERT_EQ(LSEEND::stepSizeFromRawValue(3), LSEEND::StepSize::step300ms);
  EXPECT_EQ(LSEEND::description(LSEEND::StepSize::step300ms), "300ms");
  // The step size occurs twice, as the folder and as the end of the file name, and both must
  // agree.
  EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms), "300ms/ls_eend_ch_300ms.mlmodelc");
  EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
  EXPECT_EQ(ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
  // 100 is not a bucket, and the answer is an empty set, not the nearest bucket.
  EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
  EXPECT_EQ(Supertonic3::vectorEstimatorFile(), "VectorEstimator.mlmodelc");
  // A length alone moves the estimator into the variants folder and adds "_L128"; with neither
  // argument the plain file at the top level is used.
  EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, 128), "VectorEstimatorVariants/VectorEstimator_L128.mlmodelc");
  // "dyn-q8" uses one quantized estimator without a length in its name, while "ane-q8" includes
  // fixed-length ones such as L256. That is why the second set is larger, 8 against 6.
  auto dyn = Supertonic3::requiredFiles(std::string("dyn-q8"));
  EXPECT_EQ(dyn.size(), 6u);
  EXPECT_TRUE(dyn.count("VectorEstimatorVariants/VectorEstimator_q8.mlmodelc"));
  auto ane = Supertonic3::requiredFiles(std::string("ane-q8"));
  EXPECT_EQ(ane.size(), 8u);
  EXPECT_TRUE(ane.count("VectorEstimatorVariants/VectorEstimator_L256_q8.mlmodelc"));
  // The bare "q8" is not read as either of the two prefixed variants and gets the plain estimator.
  EXPECT_TRUE(Supertonic3::requiredFiles(std::string("q8")).count("VectorEstimator.mlmodelc"));
  // The precision is the same in both calls, so the placement alone decides which step model is
  // required.
  EXPECT_TRUE(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu).count("flowlm_stepv2.mlmodelc"));
  EXPECT_TRUE(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane).count("flowlm_step_ane.mlmodelc"));
  EXPECT_EQ(Doveruv::synthesizerFile(640), "synthesizer_f640.mlmodelc");
}

// The variable is read anew on each call, since the answers below change within one process. An
// explicit variant goes straight into the path, and the environment is consulted only without one.
TEST(ModelNamesTest, LuxTtsVariantComesFromTheEnvironmentOnlyWithoutAVariant) {
  ::setenv("VOXLET_LUXTTS_VARIANT", "  ANE \n", 1);
  // Spaces and the line break are trimmed and the case is lowered, so "  ANE \n" becomes "ane".
  EXPECT_EQ(LuxTts::defaultVariant(), "ane");
  EXPECT_TRUE(LuxTts::requiredFiles(std::nullopt).count("ane/TextEncoder.mlmodelc"));
  // An explicit "ANE" keeps its case and gives the folder "ANE/", unlike the same word from the
  // environment.
  EXPECT_TRUE(LuxTts::requiredFiles(std::string("ANE")).count("ANE/TextEncoder.mlmodelc"));
  ::setenv("VOXLET_LUXTTS_VARIANT", "tpu", 1);
  // An unknown value such as "tpu" falls back to "gpu", just as an unset variable does below.
  EXPECT_EQ(LuxTts::defaultVariant(), "gpu");
  ::unsetenv("VOXLET_LUXTTS_VARIANT");
  EXPECT_EQ(LuxTts::defaultVariant(), "gpu");
}

}  // namespace model_names_test
}  // namespace voxlet
