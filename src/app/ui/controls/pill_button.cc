/*
 * Draws a capsule button with a symbol and a title, and limits clicks to the capsule's shape. The
 * same constants and title font feed both sizeHint() and the painting, so a change of spacing or
 * font has to go through them to keep the drawn content and the measured width in step.
 */
#include "src/app/ui/controls/pill_button.h"

#include <QPainter>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/control_symbols.h"
#include "src/app/ui/icons.h"

namespace corvel::ui {
namespace {
constexpr int kHeight = 30;
constexpr int kPadding = 14;
constexpr int kGap = 6;
constexpr int kSymbol = 10;
}  // namespace

PillButton::PillButton(std::string title, std::string symbol, QColor fill, QColor text, QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)), symbol_(std::move(symbol)), fill_(fill), text_(text) {
  registerControlSymbols();
  setText(QString::fromStdString(title_));
  setAccessibleName(QString::fromStdString(title_));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

PillButton::PillButton(std::string title, std::string symbol, ThemeColor fill, QColor text, QWidget* parent)
    : PillButton(std::move(title), std::move(symbol), QColor(), text, parent) {
  // fill_ stays an invalid colour with this constructor. It is not drawn, because shownFill()
  // prefers themedFill_ whenever that is set.
  themedFill_ = fill;
}

QFont PillButton::titleFont() const { return Theme::font(13, QFont::DemiBold); }

QColor PillButton::shownFill() const {
  if (!isEnabled()) return Theme::color(ThemeColor::sage);
  return themedFill_ ? Theme::color(*themedFill_) : fill_;
}

QSize PillButton::sizeHint() const {
  const int textWidth = QFontMetrics(titleFont()).horizontalAdvance(QString::fromStdString(title_));
  // A title 40 wide gives 14 + 10 + 6 + 40 + 14 = 84.
  return {kPadding + kSymbol + kGap + textWidth + kPadding, kHeight};
}

bool PillButton::hitButton(const QPoint& pos) const { return capsule(QRectF(rect())).contains(pos); }

void PillButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(shownFill());
  p.drawPath(capsule(QRectF(rect())));
  const QPixmap glyph = Icons::pixmap(symbol_, text_, kSymbol, devicePixelRatioF());
  // Spare width is split evenly: a button 100 wide with a hint of 84 puts the symbol at 8 + 14 =
  // 22 and the title at 38.
  const int x = (width() - sizeHint().width()) / 2 + kPadding;
  p.drawPixmap(x, (height() - kSymbol) / 2, glyph);
  p.setPen(text_);
  p.setFont(titleFont());
  p.drawText(QRect(x + kSymbol + kGap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
             QString::fromStdString(title_));
}

}  // namespace corvel::ui
