/*
 * Pins palette values, the appearance switch, the text and measures of tags and the placement of
 * the popcorn icon. The appearance and the default locale belong to the whole process, so a test
 * that changes one puts it back before it ends. Tags are measured or rendered straight into
 * images, with no window shown.
 */
#include "src/app/ui/theme.h"

#include <gtest/gtest.h>

#include "src/app/ui/popcorn_icon.h"
#include "src/app/ui/tag.h"
#include "src/core/export/speaker_colors.h"
#include "src/core/session/session_data.h"

namespace corvel::ui {
namespace {

TEST(ThemeTest, AppearanceColoursFollowTheAppearanceAndFixedOnesDoNot) {
  EXPECT_EQ(Theme::color(ThemeColor::cream, false), QColor(0xEB, 0xE0, 0xCE));
  EXPECT_EQ(Theme::color(ThemeColor::cream, true), QColor(0x1E, 0x24, 0x20));
  EXPECT_EQ(Theme::color(ThemeColor::headingText, true), QColor(0xD9, 0xE0, 0xCD));
  for (bool dark : {false, true}) {
    EXPECT_EQ(Theme::color(ThemeColor::noteHighlight, dark), Theme::color(ThemeColor::headingFill, dark));
    EXPECT_EQ(Theme::color(ThemeColor::stripGround, dark), QColor(0x3B, 0x47, 0x40));
    EXPECT_EQ(Theme::color(ThemeColor::verseTag, dark), QColor(0xD9, 0xC5, 0x90));
  }
  // With the check above, this fixes the light paleSage at D9E0CD without writing the value again.
  EXPECT_EQ(Theme::color(ThemeColor::paleSage, false), Theme::color(ThemeColor::headingText, true));
}

TEST(ThemeTest, SwitchingTheAppearanceRecoloursWhatIsDrawnNext) {
  int told = 0;
  // The callback holds a reference to told, so the subscription is declared after it and is
  // destroyed first.
  auto sub = Theme::appearance().subscribe([&] { ++told; });
  Theme::setDark(true);
  EXPECT_EQ(Theme::color(ThemeColor::page), QColor(0x15, 0x1A, 0x17));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x1E, 0x24, 0x20));
  Theme::setDark(false);
  EXPECT_EQ(Theme::color(ThemeColor::page), QColor(0xF6, 0xF1, 0xE7));
  EXPECT_EQ(told, 2);
}

TEST(TagTest, UpperCasesWithoutTheLocaleAndPlacesTheIconBeforeTheText) {
  // Turkish rules would turn "i" into a dotted capital, so both tags are built while that locale
  // is the default.
  QLocale::setDefault(QLocale(QLocale::Turkish));
  Tag german("straße", Qt::white, Qt::black);
  Tag turkish("quiet", Qt::white, Qt::black);
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(german.shownText(), QString("STRASSE"));
  EXPECT_EQ(turkish.shownText(), QString("QUIET"));  // no dotted capital I

  Tag plain("notes", Qt::white, Qt::black);
  Tag withIcon("notes", Qt::white, Qt::black, std::string("text.bubble"));
  EXPECT_EQ(plain.textLeft(), 8);
  // An icon moves the text from 8 to 21, and the width below grows by the same 9 + 4 = 13.
  EXPECT_EQ(withIcon.textLeft(), 8 + 9 + 4);
  EXPECT_EQ(withIcon.sizeHint().width() - plain.sizeHint().width(), 13);
  // Its own size, whatever its container does.
  EXPECT_EQ(plain.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

TEST(TagTest, ASpeakerTagKeepsItsSwatchInBothAppearances) {
  core::Speaker speaker;
  speaker.number = 2;
  std::unique_ptr<Tag> tag(Tag::forSpeaker(speaker, "Dana"));
  const auto& swatch = core::SpeakerColors::swatch(speaker);
  // Both images start transparent, so pixels the tag leaves unpainted compare equal.
  QImage light(tag->size(), QImage::Format_ARGB32);
  light.fill(Qt::transparent);
  tag->render(&light);
  Theme::setDark(true);
  QImage dark(tag->size(), QImage::Format_ARGB32);
  dark.fill(Qt::transparent);
  tag->render(&dark);
  Theme::setDark(false);
  EXPECT_EQ(light, dark);
  const QPoint inside(4, tag->height() / 2);
  // The mask drops the alpha byte, leaving 0xRRGGBB to compare with the fill.
  EXPECT_EQ(QColor(light.pixel(inside)).rgb() & 0xFFFFFF, swatch.fill);
}

TEST(PopcornIconTest, UsesASquareGridAtTheRectanglesTopLeft) {
  // 48 x 24: the 24-unit grid is 24 points, at the left end.
  const QRectF wide = popcornIconPath(QRectF(0, 0, 48, 24)).boundingRect();
  // A grid centred in the 48 points would start at 12 and put the left edge at 18, not 6.
  EXPECT_LT(wide.right(), 24);
  EXPECT_NEAR(wide.left(), 6, 0.01);
  EXPECT_NEAR(wide.bottom(), 20, 0.01);
  // 24 x 48: the grid sits at the top end.
  const QRectF tall = popcornIconPath(QRectF(0, 0, 24, 48)).boundingRect();
  EXPECT_LT(tall.bottom(), 24);
  // The kernels rise above the bucket's rim at 9 units.
  EXPECT_LT(popcornIconPath(QRectF(0, 0, 24, 24)).boundingRect().top(), 4);
}

}  // namespace
}  // namespace corvel::ui
