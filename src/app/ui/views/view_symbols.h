// The few symbols the transcript, timeline, search and video views draw
// ("play.fill", "pause.fill", "magnifyingglass", "xmark.circle.fill",
// "checkmark.circle.fill", "circle.dashed", "movieclapper.fill"), as shapes
// painted in one colour into a square. Drawn from paths of our own, so they
// look the same on every desktop. Main thread only.
#pragma once

#include <string>

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace corvel::ui {

// Paints the symbol into `box` in `color`; `accent`, when valid, fills the
// disc of the two-colour symbols (the check mark's) while the mark stays `color`.
void drawSymbol(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color,
                const QColor& accent = QColor());
QPixmap symbolPixmap(const std::string& name, const QColor& color, int size, double dpr = 1.0);

}  // namespace corvel::ui
