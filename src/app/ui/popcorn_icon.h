// The popcorn-bucket emblem: a bucket with two stripes and three kernels on
// a 24-unit grid anchored at the rectangle's top-left corner, one unit being
// the smaller side / 24. An outline with open subpaths; callers stroke it in
// their own colour and width.
#pragma once

#include <QPainterPath>
#include <QRectF>

namespace corvel::ui {

QPainterPath popcornIconPath(const QRectF& rect);

}  // namespace corvel::ui
