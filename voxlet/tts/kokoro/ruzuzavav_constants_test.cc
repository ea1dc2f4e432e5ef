/*
 * Pins the constant tables to literal values, so an accidental change to a name, order or count
 * fails here. One table row per variant drives the lookups in both directions, and the stage test
 * does the same with a list of names. It also ties values that live in different headers, such as
 * the bundle names against ModelNames and the phoneme limit in an error text.
 */
#include "voxlet/tts/kokoro/ruzuzavav_constants.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "voxlet/model_names.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace {

TEST(RuzuzaVavConstantsTest, VariantTable) {
  struct Row {
    RuzuzaVavVariant variant;
    const char* raw;
    const char* folder;
    const char* voice;
    size_t voices;
    bool subdir;
  };
  // Rows stand in allVariants() order, since the loop compares both by the same index.
  const Row rows[] = {
      {RuzuzaVavVariant::english, "english", "kokoro-82m-coreml/ANE", "af_heart", 54, false},
      {RuzuzaVavVariant::mandarin, "mandarin", "kokoro-82m-coreml/ANE-zh", "zf_001", 103, true},
      {RuzuzaVavVariant::japanese, "japanese", "kokoro-82m-coreml/ANE-ja", "jf_alpha", 5, true},
      {RuzuzaVavVariant::spanish, "spanish", "kokoro-82m-coreml/ANE", "ef_dora", 3, false},
      {RuzuzaVavVariant::french, "french", "kokoro-82m-coreml/ANE", "ff_siwis", 1, false},
  };
  ASSERT_EQ(allVariants().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(allVariants()[i], r.variant);
    EXPECT_EQ(rawValue(r.variant), r.raw);
    EXPECT_EQ(variantFromRawValue(r.raw), r.variant);
    EXPECT_EQ(repo(r.variant).folderName(), r.folder);
    // The remote repository is the same for the five variants; only the folder name tells them
    // apart.
    EXPECT_EQ(repo(r.variant).remotePath(), "Voxworks/kokoro-82m-coreml");
    EXPECT_EQ(defaultVoice(r.variant), r.voice);
    EXPECT_EQ(knownVoices(r.variant).size(), r.voices) << r.raw;
    EXPECT_EQ(useVoicesSubdir(r.variant), r.subdir);
    const auto& voices = knownVoices(r.variant);
    // Guards against a default voice that its own variant would not list.
    EXPECT_NE(std::find(voices.begin(), voices.end(), r.voice), voices.end()) << r.raw;
  }
  EXPECT_FALSE(variantFromRawValue("English"));
  const auto& english = knownVoices(RuzuzaVavVariant::english);
  // A Mandarin-style name in the English list is intended to be there.
  EXPECT_NE(std::find(english.begin(), english.end(), "zf_xiaobei"), english.end());
  const auto& mandarin = knownVoices(RuzuzaVavVariant::mandarin);
  // Three named voices come first, so index 3 is the first generated one; 3 + 55 = 58 is then the
  // first male voice, and its number is 9.
  EXPECT_EQ(mandarin[3], "zf_001");
  EXPECT_EQ(mandarin[57], "zf_099");
  EXPECT_EQ(mandarin[58], "zm_009");
  EXPECT_EQ(mandarin.back(), "zm_100");
}

TEST(RuzuzaVavConstantsTest, StagesAndNumbers) {
  const char* raw[] = {"albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail"};
  std::set<std::string> bundles;
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(rawValue(allStages()[i]), raw[i]);
    EXPECT_EQ(stageFromRawValue(raw[i]), allStages()[i]);
    bundles.insert(std::string(bundleName(allStages()[i])));
  }
  // Both sides are sets, so this compares the names and not their order; a bundle name used twice
  // would shrink the set and fail.
  EXPECT_EQ(bundles, ModelNames::RuzuzaVav::requiredCoreMLModels());
  EXPECT_EQ(bundleName(RuzuzaVavStage::noise), "KokoroNoise_v2.mlmodelc");
  EXPECT_FALSE(stageFromRawValue("Noise"));
  EXPECT_EQ(RuzuzaVavConstants::bosTokenId, RuzuzaVavConstants::eosTokenId);
  // The two extra places are the start and end tokens: 510 + 2 = 512.
  EXPECT_EQ(RuzuzaVavConstants::maxInputTokens, RuzuzaVavConstants::maxPhonemeLength + 2);
  EXPECT_EQ(RuzuzaVavConstants::japaneseG2PFiles(),
            (std::vector<std::string>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
}

TEST(RuzuzaVavConstantsTest, ErrorTexts) {
  std::string voices;
  // The separator is chosen while the text is still empty or not, so no comma leads the list.
  for (const auto& v : knownVoices(RuzuzaVavVariant::spanish)) voices += (voices.empty() ? "" : ", ") + v;
  EXPECT_STREQ(RuzuzaVavError::voiceNotFound("xx", std::string(rawValue(RuzuzaVavVariant::spanish)), voices).what(),
               "RuzuzaVav voice 'xx' is not available for the spanish variant. Available: ef_dora, em_alex, em_santa");
  // The 510 in the text comes from the error header's own copy of the limit, which this line keeps
  // in step.
  EXPECT_STREQ(RuzuzaVavError::phonemeSequenceTooLong(700).what(),
               "RuzuzaVav phoneme sequence has 700 characters (max 510).");
}

}  // namespace
}  // namespace voxlet::tts::kokoro
