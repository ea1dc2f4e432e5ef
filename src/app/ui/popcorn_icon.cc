/*
 * Draws the popcorn emblem in two forms, an outline path for callers to stroke and a filled badge
 * painted directly. Both map grid units to the rectangle through their own `at`, and each holds
 * its own copy of the bucket, stripe and kernel coordinates, so a change of shape has to be made
 * in both.
 */
#include "src/app/ui/popcorn_icon.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QPainter>

namespace corvel::ui {
namespace {

// An arc in the grid's y-down convention (0 along +x, 90 along +y), drawn with
// increasing angle from `from` to `to` (wrapping past 360 when `to` < `from`).
void arc(QPainterPath& path, QPointF centre, double radius, double from, double to) {
  // From 240 to 20 gives -220, and adding 360 makes it a sweep of 140 through 0.
  double sweep = to - from;
  if (sweep < 0) sweep += 360;
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // Qt measures angles counter-clockwise on screen, the grid clockwise.
  path.arcTo(box, -from, -sweep);
}

QPointF onCircle(QPointF centre, double radius, double degrees) {
  const double a = degrees * M_PI / 180.0;
  return {centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a)};
}

}  // namespace

QPainterPath popcornIconPath(const QRectF& rect) {
  const double s = std::min(rect.width(), rect.height()) / 24.0;
  const auto at = [&](double u, double v) { return QPointF(rect.left() + u * s, rect.top() + v * s); };
  QPainterPath p;
  p.moveTo(at(6, 9));
  p.lineTo(at(18, 9));
  p.lineTo(at(16.5, 20));
  p.lineTo(at(7.5, 20));
  p.closeSubpath();
  p.moveTo(at(10, 9));
  p.lineTo(at(10.5, 20));
  p.moveTo(at(14, 9));
  p.lineTo(at(13.5, 20));

  // arcTo joins the current point to the arc's start with a line, so starting exactly on the
  // circle avoids one. The next two arcs start slightly off theirs and get a short joining stroke.
  p.moveTo(onCircle(at(9, 7.2), 2.2 * s, 160));
  arc(p, at(9, 7.2), 2.2 * s, 160, 330);
  p.moveTo(at(9.9, 4.4));
  arc(p, at(12, 5.6), 2.5 * s, 200, 340);
  p.moveTo(at(14.2, 5.3));
  arc(p, at(15, 7.2), 2.2 * s, 240, 20);
  return p;
}

void paintPopcornBadge(QPainter& painter, const QRectF& rect, QColor ink, QColor ground) {
  const double s = std::min(rect.width(), rect.height()) / 24.0;
  const auto at = [&](double u, double v) { return QPointF(rect.left() + u * s, rect.top() + v * s); };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath bucket;
  bucket.moveTo(at(6, 9));
  bucket.lineTo(at(18, 9));
  bucket.lineTo(at(16.5, 20));
  bucket.lineTo(at(7.5, 20));
  bucket.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  painter.drawPath(bucket);
  QPainterPath stripes;
  stripes.moveTo(at(10, 9));
  stripes.lineTo(at(10.5, 20));
  stripes.moveTo(at(14, 9));
  stripes.lineTo(at(13.5, 20));
  // Flat caps end the stripes at the bucket's rim and base instead of running past them.
  painter.setPen(QPen(ground, 1.5 * s, Qt::SolidLine, Qt::FlatCap));
  painter.drawPath(stripes);
  // The three kernels of the outline, grown into one puffed cloud.
  QPainterPath kernels;
  // Each radius grows by 0.6, so the outer kernels reach down to 7.2 + 2.8 = 10, one unit below
  // the rim at 9. They are drawn after the bucket to cover it there.
  for (const auto& [u, v, radius] : {std::tuple{9.0, 7.2, 2.2}, std::tuple{12.0, 5.6, 2.5}, std::tuple{15.0, 7.2, 2.2}}) {
    kernels.addEllipse(at(u, v), (radius + 0.6) * s, (radius + 0.6) * s);
  }
  QColor puff = ink;
  puff.setAlphaF(0.35);
  painter.setPen(QPen(ink, 1.5 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(ground);
  // simplified() merges the overlapping circles, so no inner edges are stroked. The opaque ground
  // goes first; without it the bucket would show through the 0.35 tint.
  painter.drawPath(kernels.simplified());
  painter.setBrush(puff);
  painter.drawPath(kernels.simplified());
  painter.restore();
}

}  // namespace corvel::ui
