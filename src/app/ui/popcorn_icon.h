// The popcorn-bucket emblem: a bucket with two stripes and three kernels on
// a 24-unit grid anchored at the rectangle's top-left corner, one unit being
// the smaller side / 24. An outline with open subpaths; callers stroke it in
// their own colour and width.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace corvel::ui {

QPainterPath popcornIconPath(const QRectF& rect);

// The emblem as a small button face: stroked a pixel wide on a screen of
// ordinary density, its outline reads as a waste bin (a tapered bin, a lid,
// a handle). Here the bucket is filled in `ink` with its stripes cut out in
// `ground`, and the kernels puff up over its rim, tinted: a striped box of
// popcorn at any size.
void paintPopcornBadge(QPainter& painter, const QRectF& rect, QColor ink, QColor ground);

}  // namespace corvel::ui
