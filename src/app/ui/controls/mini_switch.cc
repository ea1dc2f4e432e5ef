/*
 * Paints a checkable button as a sliding switch whose track colour and knob side follow the
 * checked state.
 */
#include "src/app/ui/controls/mini_switch.h"

#include <QPainter>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/theme.h"

namespace corvel::ui {

MiniSwitch::MiniSwitch(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setAccessibleName(label);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void MiniSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor track = Theme::color(isChecked() ? ThemeColor::green : ThemeColor::sage);
  if (!isEnabled()) track.setAlphaF(0.5f);
  p.setBrush(track);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.drawPath(capsule(r));
  // At 26 by 15 the track is 25 by 14, so the knob is 11 across, with its left edge at 2 when off
  // and at 13 when on.
  const double d = r.height() - 3;
  const double x = isChecked() ? r.right() - 1.5 - d : r.left() + 1.5;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, r.top() + 1.5, d, d));
}

}  // namespace corvel::ui
