/*
 * Turns colour names into light or dark colours, builds the application's palette and makes its
 * fonts. One process-wide flag holds the appearance: lookups that are not given an appearance read
 * it, and setDark() changes it, installs the matching palette and repaints the windows. A QColor
 * kept from before a switch does not follow it, so painting code has to look its colours up again.
 */
#include "src/app/ui/theme.h"

#include <array>

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

namespace corvel::ui {
namespace {

struct Pair {
  std::uint32_t light;
  std::uint32_t dark;
};

// Indexed by ThemeColor; the fixed colours carry the same value twice.
constexpr std::array<Pair, 19> kColors{{
    {0xEBE0CE, 0x1E2420},  // cream
    {0xB59D55, 0xC2A963},  // gold
    {0x5C7465, 0x5F7B69},  // deepSage
    {0x96A797, 0x7E9282},  // sage
    {0xD9E0CD, 0x1A211C},  // paleSage
    {0x26322B, 0xECE6D9},  // ink
    {0x4F6558, 0xA9B5A9},  // inkSoft
    {0x7D6828, 0xD2B86A},  // goldText
    {0xF6F1E7, 0x151A17},  // page
    {0xFBF8F2, 0x222A25},  // card
    {0xB4382F, 0xD0574D},  // red
    {0x3F7A55, 0x5FA277},  // green
    {0xD9E0CD, 0x2F3B33},  // noteHighlight
    {0xD9E0CD, 0x2F3B33},  // headingFill
    {0x3E5146, 0xD9E0CD},  // headingText
    {0x3B4740, 0x3B4740},  // stripGround
    {0x2B3530, 0x2B3530},  // videoGround
    {0xD9C590, 0xD9C590},  // verseTag
    {0x3E5146, 0x3E5146},  // sourceTag
}};

base::Observable<bool>& appearanceValue() {
  // Made on first use, so it is ready however early the appearance is asked for; it starts light.
  static base::Observable<bool> value{false};
  return value;
}

QFont sized(QFont font, double size, QFont::Weight weight) {
  // Adding 0.5 before the cut rounds to the nearest whole pixel: 12.4 gives 12 and 12.5 gives 13.
  // Qt accepts only pixel sizes above zero, so the size must be at least 0.5.
  font.setPixelSize(static_cast<int>(size + 0.5));
  font.setWeight(weight);
  return font;
}

}  // namespace

QColor Theme::rgb(std::uint32_t value) {
  // Takes one byte each for red, green and blue, so 0xEBE0CE gives 235, 224, 206, fully opaque.
  return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QColor Theme::dynamic(std::uint32_t light, std::uint32_t dark, bool isDark) { return rgb(isDark ? dark : light); }

QColor Theme::color(ThemeColor name, bool isDark) {
  // The enum's value is the row number, so ThemeColor and kColors must keep the same order; a new
  // colour goes into both at the same place.
  const Pair& pair = kColors[static_cast<std::size_t>(name)];
  return dynamic(pair.light, pair.dark, isDark);
}

QColor Theme::color(ThemeColor name) { return color(name, isDark()); }

QColor Theme::color(ThemeColor name, double opacity) {
  QColor c = color(name);
  // The opacity runs from 0 (invisible) to 1 (solid) and replaces the solid alpha of the table
  // colour.
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

bool Theme::isDark() { return appearanceValue().get(); }

const base::Observable<bool>& Theme::appearance() { return appearanceValue(); }

void Theme::setDark(bool dark) {
  // Installed even when the appearance stays the same, so a first setDark(false) still replaces
  // Qt's default palette. It also comes before the flag changes, so code that reacts to the flag
  // finds the new palette in place. Without an application only the flag is stored.
  if (qApp != nullptr) {
    QApplication::setPalette(palette(dark));
  }
  // Has to be read before the flag is overwritten, or no switch would ever count as a change.
  const bool changed = appearanceValue().get() != dark;
  appearanceValue().set(dark);
  if (changed && qApp != nullptr) {
    for (QWidget* w : QApplication::topLevelWidgets()) w->update();
  }
}

QPalette Theme::palette(bool dark) {
  // Passes the wanted appearance on explicitly, because setDark() calls this while the flag still
  // holds the old one.
  const auto c = [dark](ThemeColor name) { return color(name, dark); };
  QPalette p;
  p.setColor(QPalette::Window, c(ThemeColor::cream));
  p.setColor(QPalette::WindowText, c(ThemeColor::ink));
  p.setColor(QPalette::Base, c(ThemeColor::card));
  p.setColor(QPalette::AlternateBase, c(ThemeColor::page));
  p.setColor(QPalette::Text, c(ThemeColor::ink));
  p.setColor(QPalette::PlaceholderText, c(ThemeColor::inkSoft));
  p.setColor(QPalette::Button, c(ThemeColor::card));
  p.setColor(QPalette::ButtonText, c(ThemeColor::ink));
  p.setColor(QPalette::BrightText, c(ThemeColor::red));
  p.setColor(QPalette::Highlight, c(ThemeColor::deepSage));
  p.setColor(QPalette::HighlightedText, rgb(0xFFFFFF));
  p.setColor(QPalette::Link, c(ThemeColor::deepSage));
  p.setColor(QPalette::ToolTipBase, c(ThemeColor::card));
  p.setColor(QPalette::ToolTipText, c(ThemeColor::ink));
  // 10 percent brighter. The dark card's strongest channel goes from 42 to about 46; the light
  // card's 251 would pass 255, so Qt caps it and takes the excess from the saturation, which ends
  // in white.
  p.setColor(QPalette::Light, c(ThemeColor::card).lighter(110));
  p.setColor(QPalette::Midlight, c(ThemeColor::paleSage));
  p.setColor(QPalette::Mid, c(ThemeColor::sage));
  p.setColor(QPalette::Dark, c(ThemeColor::deepSage));
  p.setColor(QPalette::Shadow, rgb(0x000000));
  QColor dimmed = c(ThemeColor::inkSoft);
  dimmed.setAlphaF(0.55f);
  // The calls above name no colour group and so fill the disabled one too; this loop must come
  // after them, or the dimmed text would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, dimmed);
  }
  return p;
}

QFont Theme::font(double size, QFont::Weight weight) { return sized(QApplication::font(), size, weight); }

QFont Theme::serif(double size, QFont::Weight weight) {
  QFont f("DejaVu Serif");
  // Lets Qt pick another serif face where the named family is not installed.
  f.setStyleHint(QFont::Serif);
  return sized(f, size, weight);
}

QFont Theme::mono(double size, QFont::Weight weight) {
  return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, weight);
}

}  // namespace corvel::ui
