#include "src/app/ui/themed.h"

#include <QEvent>
#include <QPainter>

namespace corvel::ui {

ThemedLabel::ThemedLabel(const QString& text, ThemeColor color, QFont font, QWidget* parent)
    : QLabel(text, parent), color_(color) {
  // Labels show names, notes, chat lines and lookup answers that come from
  // people and services: never read them as markup.
  setTextFormat(Qt::PlainText);
  setFont(font);
  setAccessibleName(text);
  apply();
}

void ThemedLabel::setColor(ThemeColor color) {
  color_ = color;
  apply();
}

void ThemedLabel::setKerning(double pixels) {
  QFont f = font();
  f.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
  setFont(f);
}

void ThemedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  const bool paletteChanged =
      event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
  if (paletteChanged && !applying_) apply();
}

void ThemedLabel::apply() {
  applying_ = true;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Theme::color(color_));
  p.setColor(QPalette::Text, Theme::color(color_));
  setPalette(p);
  applying_ = false;
}

Surface::Surface(std::optional<ThemeColor> fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

void Surface::setFill(std::optional<ThemeColor> fill) {
  fill_ = fill;
  update();
}

void Surface::paintEvent(QPaintEvent*) {
  if (!fill_) return;
  QPainter p(this);
  p.fillRect(rect(), Theme::color(*fill_));
}

Divider::Divider(Qt::Orientation orientation, double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
  if (orientation == Qt::Vertical) {
    setFixedWidth(1);
  } else {
    setFixedHeight(1);
  }
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::color(ThemeColor::deepSage, opacity_));
}

}  // namespace corvel::ui
