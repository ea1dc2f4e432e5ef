/*
 * Paints small named symbols as vector shapes on a 24 by 24 grid scaled to the box asked for.
 * drawSymbol() works on the caller's painter, and symbolPixmap() wraps it to give a transparent
 * pixmap.
 */
#include "src/app/ui/views/view_symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace corvel::ui {

// A name that matches no branch paints nothing. The save and restore pair keeps the scale, pen and
// composition mode from leaking into the caller's painter.
void drawSymbol(QPainter& p, const std::string& name, const QRectF& box, const QColor& color, const QColor& accent) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  // The shorter side sets the scale and the drawing starts at the top left: a 48 by 36 box gives
  // 1.5, a 36 by 36 symbol with the spare width on the right.
  const double u = std::min(box.width(), box.height()) / 24.0;
  p.scale(u, u);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  if (name == "play.fill") {
    QPainterPath path;
    path.moveTo(6, 3.5);
    path.lineTo(20.5, 12);
    path.lineTo(6, 20.5);
    path.closeSubpath();
    p.drawPath(path);
  } else if (name == "pause.fill") {
    p.drawRoundedRect(QRectF(5, 3.5, 5, 17), 1.2, 1.2);
    p.drawRoundedRect(QRectF(14, 3.5, 5, 17), 1.2, 1.2);
  } else if (name == "magnifyingglass") {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
    p.drawLine(QPointF(15, 15), QPointF(21, 21));
  } else if (name == "xmark.circle.fill" || name == "checkmark.circle.fill") {
    p.setBrush(accent.isValid() ? accent : color);
    p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
    const QColor mark = accent.isValid() ? color : QColor(Qt::transparent);
    // Without an accent the mark is cut out of the disc: Clear mode erases whatever the stroke
    // covers, including what was painted beneath, whatever the pen's colour.
    if (!accent.isValid()) p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(accent.isValid() ? mark : QColor(Qt::black), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (name == "xmark.circle.fill") {
      p.drawLine(QPointF(8.2, 8.2), QPointF(15.8, 15.8));
      p.drawLine(QPointF(15.8, 8.2), QPointF(8.2, 15.8));
    } else {
      QPainterPath tick;
      tick.moveTo(7, 12.5);
      tick.lineTo(10.5, 16);
      tick.lineTo(17, 8.5);
      p.drawPath(tick);
    }
  } else if (name == "circle.dashed") {
    p.setBrush(Qt::NoBrush);
    QPen pen(color, 2.2, Qt::CustomDashLine, Qt::FlatCap);
    // Dash lengths count in pen widths, so at 2.2 wide the dashes are 4.84 grid units and the gaps
    // 3.52.
    pen.setDashPattern({2.2, 1.6});
    p.setPen(pen);
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
  } else if (name == "movieclapper.fill") {
    // The slate: a board with a striped clapper on top.
    p.drawRoundedRect(QRectF(2.5, 10, 19, 11.5), 1.8, 1.8);
    QPainterPath clapper;
    clapper.moveTo(2.5, 8.5);
    clapper.lineTo(20, 3.5);
    clapper.lineTo(21, 7);
    clapper.lineTo(3.5, 12);
    clapper.closeSubpath();
    p.drawPath(clapper);
  }
  p.restore();
}

QPixmap symbolPixmap(const std::string& name, const QColor& color, int size, double dpr) {
  // Allocated in device pixels but painted in logical ones: size 16 at a ratio of 2 makes 32 by 32
  // pixels. The ratio must be set before the painter opens, and the fill is needed because a new
  // pixmap's contents are undefined.
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  drawSymbol(p, name, QRectF(0, 0, size, size), color);
  return pixmap;
}

}  // namespace corvel::ui
