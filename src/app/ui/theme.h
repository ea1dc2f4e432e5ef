// The application's palette, its one appearance switch and its fonts.
//
// Fifteen colours have a light and a dark value and follow the appearance in
// which they are drawn; four are fixed. Views never hold a resolved colour:
// they ask Theme::color() each time they paint, so changing the appearance
// (Theme::setDark) recolours every view on its next paint. setDark also gives
// the application a Qt palette made of the same colours, so the standard
// widgets (buttons, fields, menus, scroll bars) sit in the same look.
//
// Main thread only. The appearance starts light until the shell sets it.
#pragma once

#include <cstdint>
#include <functional>

#include <QColor>
#include <QFont>
#include <QPalette>

#include "src/base/observable.h"

namespace corvel::ui {

enum class ThemeColor {
  // Follow the appearance.
  cream,
  gold,
  deepSage,
  sage,
  paleSage,
  ink,
  inkSoft,
  goldText,
  page,
  card,
  red,
  green,
  noteHighlight,
  headingFill,
  headingText,
  // Fixed.
  stripGround,
  videoGround,
  verseTag,
  sourceTag,
};

class Theme final {
 public:
  Theme() = delete;

  // 0xRRGGBB as an sRGB colour, alpha 1.
  static QColor rgb(std::uint32_t value);
  // The light value, or the dark one when `dark`.
  static QColor dynamic(std::uint32_t light, std::uint32_t dark, bool isDark);
  static QColor color(ThemeColor name, bool isDark);
  // In the current appearance.
  static QColor color(ThemeColor name);
  static QColor color(ThemeColor name, double opacity);

  static bool isDark();
  // Switches the appearance: the application palette, then every observer
  // (views that cache nothing only need a repaint, which this asks for too).
  static void setDark(bool dark);
  static const base::Observable<bool>& appearance();
  // The standard widgets' palette in the theme's colours.
  static QPalette palette(bool dark);

  // Fonts at sizes given in points of the original layout, drawn as pixels
  // so the layout's numbers hold on any screen density.
  static QFont font(double size, QFont::Weight weight = QFont::Normal);
  static QFont serif(double size, QFont::Weight weight = QFont::Normal);
  static QFont mono(double size, QFont::Weight weight = QFont::Normal);
};

}  // namespace corvel::ui
