/*
 * Pins the symbol positions, the encoding of phoneme strings and the exact error texts, so a
 * change to the table order or a message shows up here. It also checks that the model file names
 * and the hub folder agree with the engine's variants and buckets.
 */
#include "voxlet/tts/doveruv/doveruv_constants.h"

#include <gtest/gtest.h>

#include "voxlet/model_names.h"

namespace voxlet::tts {
namespace {

TEST(DoveruvSymbolsTest, TableAndSequence) {
  const auto& symbols = DoveruvSymbols::symbols();
  ASSERT_EQ(symbols.size(), 178u);
  EXPECT_EQ(symbols[0], U'_');
  EXPECT_EQ(symbols[16], U' ');
  EXPECT_EQ(symbols[17], U'A');
  EXPECT_EQ(symbols[43], U'a');
  EXPECT_EQ(symbols[69], U'\u0251');
  EXPECT_EQ(symbols[83], U'\u0259');
  EXPECT_EQ(symbols[174], U'\'');
  EXPECT_EQ(symbols[177], U'\u1D7B');

  // The ids follow from table positions: h is 43 + 7 = 50 and e is 43 + 4 = 47. Text is not
  // normalised, so a precomposed é is dropped whole, while e with a combining accent keeps its e.
  // The last literal is split because the hex escape would otherwise take in the letter a.
  const std::vector<std::pair<std::string, std::vector<int32_t>>> cases = {
      {"", {}},
      {"hə", {50, 83}},
      {"'", {176}},
      {"7\t\u02A5", {}},
      {"\u00E9", {}},
      {"e\u0301", {47}},
      {"a b", {43, 16, 44}},
      {"ˈ,", {156, 3}},
      {"\xff" "a", {43}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(DoveruvSymbols::sequence(text), ids) << text;
  EXPECT_EQ(DoveruvSymbols::intersperse({}), std::vector<int32_t>{0});
  EXPECT_EQ(DoveruvSymbols::intersperse({50, 83}), (std::vector<int32_t>{0, 50, 0, 83, 0}));
}

TEST(DoveruvConstantsTest, VariantsErrorsAndNames) {
  EXPECT_EQ(DoveruvConstants::interChannels(DoveruvVariant::nano), 128);
  EXPECT_EQ(DoveruvConstants::interChannels(DoveruvVariant::micro), 192);
  EXPECT_EQ(doveruvVariantFromRawValue("nano"), DoveruvVariant::nano);
  EXPECT_EQ(doveruvVariantFromRawValue("Micro"), std::nullopt);
  EXPECT_EQ(allDoveruvVariants().size(), 2u);
  EXPECT_STREQ(DoveruvError::durationOverflow(2300, 2048).what(),
               "Predicted duration 2300 frames exceeds the largest bucket (2048); shorten the input chunk.");
  EXPECT_STREQ(DoveruvError::notInitialized().what(), "Doveruv backend is not initialized; call initialize() first.");
  EXPECT_STREQ(DoveruvError::corruptedModel("encoder.mlmodelc", "bad").what(),
               "Doveruv model encoder.mlmodelc failed to load: bad");
  // Nine is the encoder plus one synthesizer for each of the eight frame buckets.
  EXPECT_EQ(ModelNames::Doveruv::requiredModels().size(), 9u);
  EXPECT_TRUE(ModelNames::Doveruv::requiredModels().count("synthesizer_f2048.mlmodelc"));
  EXPECT_EQ(Repo(Repo::doveruvNano).folderName(), "doveruv-v2-coreml/nano");
}

}  // namespace
}  // namespace voxlet::tts
