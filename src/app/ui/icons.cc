/*
 * Draws named symbols as single-colour pixmaps and keeps each finished one in a cache. A request
 * first looks in the cache, then tries the symbol's theme names in order, then renders the
 * built-in SVG; whichever shape results is recoloured through its alpha. The symbol table and the
 * pixmap cache are static, unlocked and shared by every caller. Symbols from elsewhere must be
 * added before they are first drawn, because a blank result is cached too.
 */
#include "src/app/ui/icons.h"

#include <map>
#include <tuple>

#include <QPainter>
#include <QSvgRenderer>

namespace corvel::ui {
namespace {

struct Symbol {
  std::string name;
  std::vector<std::string> theme;
  std::string svg;  // 24 x 24, drawn in black; tinted when drawn
};

// Held inside a function so that the table is built on first use, even when addSymbol() is called
// while other statics are still being set up.
std::vector<Symbol>& symbols() {
  static std::vector<Symbol> list{
      {"play.rectangle", {"media-playback-start-symbolic", "video-x-generic-symbolic"},
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round"><rect x="2.5" y="5" width="19" height="14" rx="3"/><path d="M10 9 L15.5 12 L10 15 Z" fill="#000"/></svg>)"},
      {"waveform", {"audio-input-microphone-symbolic"},
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round"><path d="M3 11v2M6 8v8M9 5v14M12 9v6M15 6v12M18 9v6M21 11v2"/></svg>)"},
      {"text.bubble", {"mail-message-new-symbolic", "user-available-symbolic"},
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round" stroke-linecap="round"><path d="M5 4h14a2.5 2.5 0 0 1 2.5 2.5v8A2.5 2.5 0 0 1 19 17h-8l-4.5 3.5V17H5a2.5 2.5 0 0 1-2.5-2.5v-8A2.5 2.5 0 0 1 5 4z"/><path d="M7 8.5h10M7 12h7"/></svg>)"},
      {"arrow.down", {"go-down-symbolic"},
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 4v15M6 13l6 6 6-6"/></svg>)"},
      {"exclamationmark.circle", {"dialog-warning-symbolic"},
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round"><circle cx="12" cy="12" r="9"/><path d="M12 7v6.5"/><circle cx="12" cy="16.8" r="0.6" fill="#000"/></svg>)"},
      {"bubble.left.and.bubble.right.fill", {"user-available-symbolic"},
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3.5 3h10A2.5 2.5 0 0 1 16 5.5v5A2.5 2.5 0 0 1 13.5 13H8l-3.5 3v-3h-1A2.5 2.5 0 0 1 1 10.5v-5A2.5 2.5 0 0 1 3.5 3z" fill="#000"/><path d="M18 8h2.5A2.5 2.5 0 0 1 23 10.5v5a2.5 2.5 0 0 1-2.5 2.5h-1v3L16 18h-5.5A2.5 2.5 0 0 1 8 15.5V15h5.5a4.5 4.5 0 0 0 4.5-4.5z" fill="#000"/></svg>)"},
      {"person.fill", {"avatar-default-symbolic"},
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="8" r="4.5" fill="#000"/><path d="M3.5 21c0-4.7 3.8-7.5 8.5-7.5s8.5 2.8 8.5 7.5z" fill="#000"/></svg>)"},
  };
  return list;
}

// The pointer goes into the vector, so a later addSymbol() can leave it dangling; use it at once
// and don't store it.
const Symbol* find(const std::string& name) {
  for (const auto& s : symbols()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

QPixmap tinted(const QImage& shape, const QColor& color) {
  QImage out = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  // SourceIn keeps the shape's alpha and replaces its colour, so a black SVG and a coloured theme
  // icon both come out in the one colour, with soft edges intact.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), color);
  p.end();
  return QPixmap::fromImage(out);
}

}  // namespace

std::vector<std::string> Icons::themeNames(const std::string& symbol) {
  const Symbol* s = find(symbol);
  return s ? s->theme : std::vector<std::string>{};
}

void Icons::addSymbol(std::string symbol, std::vector<std::string> themeNames, std::string svg) {
  if (find(symbol) != nullptr) return;
  symbols().push_back({std::move(symbol), std::move(themeNames), std::move(svg)});
}

bool Icons::hasFallback(const std::string& symbol) { return find(symbol) != nullptr; }

QPixmap Icons::pixmap(const std::string& symbol, const QColor& color, int size, double dpr) {
  using Key = std::tuple<std::string, QRgb, int, int>;
  static std::map<Key, QPixmap> cache;
  // Rounds to the nearest device pixel: 15 at a ratio of 1.5 is 22.5, which gives 23. The floor of
  // 1 keeps a size of 0 from making a null image that can't be painted on.
  const int px = std::max(1, static_cast<int>(size * dpr + 0.5));
  // Size is part of the key as well as px: 32 at ratio 1 and 16 at ratio 2 both need 32 pixels,
  // but carry different device pixel ratios.
  const Key key{symbol, color.rgba(), size, px};
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  QImage shape(px, px, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  bool drawn = false;
  for (const auto& name : themeNames(symbol)) {
    const QString qname = QString::fromStdString(name);
    if (!QIcon::hasThemeIcon(qname)) continue;
    QPainter p(&shape);
    QIcon::fromTheme(qname).paint(&p, QRect(0, 0, px, px));
    drawn = true;
    break;
  }
  if (!drawn) {
    // A symbol unknown here leaves the image transparent, so the caller gets an empty pixmap of
    // the right size.
    if (const Symbol* s = find(symbol)) {
      QSvgRenderer renderer(QByteArray::fromStdString(s->svg));
      QPainter p(&shape);
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p, QRectF(0, 0, px, px));
    }
  }
  QPixmap result = tinted(shape, color);
  // Set after tinting, which works in raw pixels; from here on a 32 pixel image at ratio 2 is laid
  // out as 16.
  result.setDevicePixelRatio(dpr);
  cache.emplace(key, result);
  return result;
}

// Holds the symbol at ratios 1 and 2, so Qt can pick the sharper one on a high-density screen.
QIcon Icons::icon(const std::string& symbol, const QColor& color, int size) {
  QIcon icon;
  icon.addPixmap(pixmap(symbol, color, size, 1.0));
  icon.addPixmap(pixmap(symbol, color, size, 2.0));
  return icon;
}

}  // namespace corvel::ui
