#include "src/app/ui/notes/spinner.h"

#include <QPainter>

namespace corvel::ui {

Spinner::Spinner(ThemeColor color, int size, QWidget* parent) : QWidget(parent), color_(color) {
  setFixedSize(size, size);
  setAccessibleName("Searching");
  timer_.setInterval(80);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  p.setPen(QPen(Theme::color(color_, 0.25), 2));
  p.drawEllipse(r);
  p.setPen(QPen(Theme::color(color_), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(r, -angle_ * 16, 100 * 16);
}

}  // namespace corvel::ui
