// Shapes the controls draw in several places: the capsule (a rounded
// rectangle whose corner radius is half its shorter side) and the drawn
// clapperboard of the take buttons.
#pragma once

#include <QPainterPath>
#include <QRectF>

namespace corvel::ui {

QPainterPath capsule(const QRectF& rect);
// A rounded rectangle of the given corner radius.
QPainterPath rounded(const QRectF& rect, double radius);
// The slate: on a 24-unit grid of the smaller side anchored at the top-left
// corner, a rounded board, the clapper stick and its two stripes (open lines;
// stroke it).
QPainterPath slateIconPath(const QRectF& rect);

}  // namespace corvel::ui
