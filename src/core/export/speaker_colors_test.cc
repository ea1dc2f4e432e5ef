/*
 * Checks the choice of colour by number and by the speaker's own index, and the hex form. Swatches
 * are compared by name, so the cases also pin the order of the palette and of defaultOrder.
 */
#include "src/core/export/speaker_colors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace corvel::core {
namespace {

TEST(SpeakerColors, NumberPicksTheDefaultOrderAndWrapsAfterFive) {
  const struct {
    std::int64_t number;
    const char* name;
  } cases[] = {{1, "Forest"},  {2, "Gold"},  {3, "Light Sage"}, {4, "Charcoal"},
               {5, "Cream"},   {6, "Forest"}, {0, "Forest"},    {-7, "Forest"},
               {std::numeric_limits<std::int64_t>::min(), "Forest"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SpeakerColors::swatch(c.number, std::nullopt).name, c.name) << c.number;
  }
}

TEST(SpeakerColors, OwnChoiceWinsOnlyInsideThePalette) {
  EXPECT_EQ(SpeakerColors::swatch(1, 3).name, "Light Sage");
  EXPECT_EQ(SpeakerColors::swatch(4, 0).name, "Cream");
  // 5 is the first index past the end, the case an off-by-one bound would let through.
  for (std::int64_t outside : {5, 17, -1}) {
    EXPECT_EQ(SpeakerColors::index(2, outside), 1) << outside;  // number 2 decides: Gold
  }
}

TEST(SpeakerColors, HexIsUpperCaseAndAtLeastSixDigits) {
  EXPECT_EQ(SpeakerColors::hex(0), "000000");
  EXPECT_EQ(SpeakerColors::hex(SpeakerColors::palette()[2].fill), "2F5A45");
  EXPECT_EQ(SpeakerColors::hex(0xabcdef), "ABCDEF");
  // Six is a minimum width, so a seventh digit is kept.
  EXPECT_EQ(SpeakerColors::hex(0x1000000), "1000000");
}

}  // namespace
}  // namespace corvel::core
