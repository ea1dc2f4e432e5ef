#include "src/app/ui/notes/rounded_box.h"

#include <QPainter>
#include <QPainterPath>

namespace corvel::ui {

RoundedBox::RoundedBox(ThemeColor fill, double radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}

void RoundedBox::setFill(ThemeColor fill) {
  fill_ = fill;
  update();
}

void RoundedBox::setBorder(std::optional<Border> border) {
  if (border_ == border) return;
  border_ = border;
  update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius_, radius_);
  p.fillPath(shape, Theme::color(fill_));
  if (border_) {
    const double inset = border_->width / 2;
    QPainterPath edge;
    edge.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_ - inset, radius_ - inset);
    p.setPen(QPen(Theme::color(border_->color, border_->opacity), border_->width));
    p.drawPath(edge);
  }
}

}  // namespace corvel::ui
