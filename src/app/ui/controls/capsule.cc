/*
 * Builds the painter paths that callers then fill or stroke. A capsule is a rounded rectangle with
 * half the shorter side as radius, so 40 by 20 gets radius 10.
 */
#include "src/app/ui/controls/capsule.h"

#include <algorithm>

namespace corvel::ui {

QPainterPath capsule(const QRectF& rect) {
  const double r = std::min(rect.width(), rect.height()) / 2;
  return rounded(rect, r);
}

QPainterPath rounded(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

QPainterPath slateIconPath(const QRectF& rect) {
  // One grid unit: a 48 by 72 rectangle gives 2, so at(4, 11) lies 8 right of and 22 below its
  // top-left corner.
  const double u = std::min(rect.width(), rect.height()) / 24.0;
  const auto at = [&](double x, double y) { return QPointF(rect.left() + x * u, rect.top() + y * u); };
  QPainterPath p;
  p.addRoundedRect(QRectF(at(4, 11), QSizeF(16 * u, 10 * u)), 2 * u, 2 * u);
  p.moveTo(at(4, 11));
  p.lineTo(at(3.1, 8.1));
  p.lineTo(at(18.5, 3.5));
  p.lineTo(at(19.4, 6.4));
  p.closeSubpath();
  p.moveTo(at(7.6, 7));
  p.lineTo(at(9.6, 9.8));
  p.moveTo(at(12.2, 5.6));
  p.lineTo(at(14.2, 8.4));
  return p;
}

}  // namespace corvel::ui
