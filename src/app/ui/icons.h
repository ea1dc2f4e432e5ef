// The symbols the views draw, by the names the layout gives them
// ("play.rectangle", "waveform", "text.bubble", "arrow.down"). Each comes
// from the desktop's icon theme under its freedesktop name when the theme
// has one, else from a small SVG of our own; either way it is drawn as a
// single-colour shape in the colour the view asks for.
//
// Main thread only (pixmaps are made on demand and cached per colour and size).
#pragma once

#include <string>

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace corvel::ui {

class Icons final {
 public:
  Icons() = delete;

  // The symbol in `color`, `size` pixels square at the given device pixel ratio.
  static QPixmap pixmap(const std::string& symbol, const QColor& color, int size, double dpr = 1.0);
  static QIcon icon(const std::string& symbol, const QColor& color, int size = 16);
  // Adds a symbol that a view library draws: its freedesktop names and its
  // own SVG (24 x 24, black). A name already known keeps its first entry.
  static void addSymbol(std::string symbol, std::vector<std::string> themeNames, std::string svg);
  // Whether our own SVG exists for the symbol (every symbol the views use has one).
  static bool hasFallback(const std::string& symbol);
  // The freedesktop icon names tried for the symbol, in order.
  static std::vector<std::string> themeNames(const std::string& symbol);
};

}  // namespace corvel::ui
