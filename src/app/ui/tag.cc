/*
 * Draws a short upper-cased label on a rounded pill, with an optional icon in front. The
 * constructor fixes the text, and sizeHint() derives from it the full size, whose width
 * resizeEvent() and paintEvent() both compare with the real one. A narrower widget means a cut
 * label, which brings an ellipsis and, where none is set yet, a tooltip. Colours are plain values
 * or a theme pair, and paintEvent() looks the pair up again before drawing.
 */
#include "src/app/ui/tag.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "src/app/ui/icons.h"
#include "src/app/ui/theme.h"
#include "src/core/export/speaker_colors.h"
#include "src/core/session/session_data.h"

namespace corvel::ui {
namespace {

constexpr double kTagPadX = 8;
constexpr double kTagPadY = 2.5;
constexpr int kIconSize = 9;
constexpr int kSpacing = 4;

}  // namespace

Tag::Tag(std::string text, QColor fill, QColor foreground, std::optional<std::string> icon, QWidget* parent)
    : QWidget(parent),
      shown_(QString::fromStdString(text).toUpper()),
      fill_(fill),
      foreground_(foreground),
      icon_(std::move(icon)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(shown_);
  setFixedHeight(sizeHint().height());
  resize(sizeHint());
}

// Maximum lets a layout shrink the tag from sizeHint() towards minimumSizeHint() but not grow it;
// under Fixed the layout holds it at sizeHint().
void Tag::allowShortening() { setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed); }

Tag::Tag(std::string text, ThemeColor fill, ThemeColor foreground, std::optional<std::string> icon, QWidget* parent)
    : Tag(std::move(text), Theme::color(fill), Theme::color(foreground), std::move(icon), parent) {
  // The colours passed on above are only a first value, since paintEvent() replaces them from this
  // pair.
  themed_ = std::pair{fill, foreground};
}

Tag* Tag::forSpeaker(const core::Speaker& speaker, const std::string& name, QWidget* parent) {
  const auto& swatch = core::SpeakerColors::swatch(speaker);
  auto* tag = new Tag(name, Theme::rgb(swatch.fill), Theme::rgb(swatch.text), std::nullopt, parent);
  tag->allowShortening();
  return tag;
}

void Tag::setColors(QColor fill, QColor foreground) {
  // With the pair still set, the next paint would put the theme colours back.
  themed_.reset();
  fill_ = fill;
  foreground_ = foreground;
  update();
}

QFont Tag::textFont() const {
  QFont f = Theme::font(10, QFont::Bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  return f;
}

int Tag::textLeft() const { return static_cast<int>(kTagPadX) + (icon_ ? kIconSize + kSpacing : 0); }

QSize Tag::sizeHint() const {
  const QFontMetricsF fm(textFont());
  const double textWidth = fm.horizontalAdvance(shown_);
  const double contentWidth = textWidth + (icon_ ? kIconSize + kSpacing : 0);
  const double contentHeight = std::max<double>(fm.height(), icon_ ? kIconSize : 0);
  // Rounding up keeps room for the last letter: text 30.4 wide with an icon gives 30.4 + 13 + 16 =
  // 59.4, so 60.
  return QSize(static_cast<int>(std::ceil(contentWidth + 2 * kTagPadX)),
               static_cast<int>(std::ceil(contentHeight + 2 * kTagPadY)));
}

QSize Tag::minimumSizeHint() const {
  // The first letter and an ellipsis.
  const QFontMetricsF fm(textFont());
  const QString least = shown_.left(1) + QChar(0x2026);
  const double contentWidth = fm.horizontalAdvance(least) + (icon_ ? kIconSize + kSpacing : 0);
  // For a one-letter label the letter plus ellipsis is wider than the label itself, so the full
  // width caps the minimum.
  return QSize(std::min(sizeHint().width(), static_cast<int>(std::ceil(contentWidth + 2 * kTagPadX))), sizeHint().height());
}

void Tag::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool cut = width() < sizeHint().width();
  // A tooltip already set is left alone; ownTip_ marks the one set here, so widening clears only
  // that.
  if (cut && toolTip().isEmpty()) {
    setToolTip(shown_);
    ownTip_ = true;
  } else if (!cut && ownTip_) {
    setToolTip(QString());
    ownTip_ = false;
  }
}

void Tag::paintEvent(QPaintEvent*) {
  if (themed_) {
    fill_ = Theme::color(themed_->first);
    foreground_ = Theme::color(themed_->second);
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  QPainterPath capsule;
  // A radius of half the height turns both ends into half circles.
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(capsule, fill_);
  double x = kTagPadX;
  if (icon_) {
    const QPixmap pm = Icons::pixmap(*icon_, foreground_, kIconSize, devicePixelRatioF());
    p.drawPixmap(QPointF(x, (r.height() - kIconSize) / 2), pm);
    x += kIconSize + kSpacing;
  }
  p.setFont(textFont());
  p.setPen(foreground_);
  const double room = r.width() - x - kTagPadX;
  const QString text = width() < sizeHint().width()
                           ? QFontMetricsF(textFont()).elidedText(shown_, Qt::ElideRight, std::max(0.0, room))
                           : shown_;
  p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace corvel::ui
