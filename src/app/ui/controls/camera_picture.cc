/*
 * Paints one region of a camera frame, scaled to fill the widget. While the widget is shown, a
 * beat fetches the frame at the current lag and asks for a repaint only when its data pointer
 * differs from the one last painted. paintEvent fetches the frame again, cuts the region out and
 * draws it. The setters only store values and schedule a paint.
 */
#include "src/app/ui/controls/camera_picture.h"

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QPainter>

#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/display_ticker.h"

namespace corvel::ui {

CameraPicture::CameraPicture(QWidget* parent) : QWidget(parent) {
  beatWhileShown(this, [this] { beat(); });
}

void CameraPicture::showRegion(const FrameSource* hub, core::VideoRegion region, double crop, bool greyscale,
                               double lag) {
  if (hub == hub_ && region == region_ && crop == crop_ && greyscale == greyscale_ && lag == lag_) return;
  hub_ = hub;
  region_ = region;
  crop_ = crop;
  greyscale_ = greyscale;
  lag_ = lag;
  update();
}

void CameraPicture::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}



void CameraPicture::beat() {
  if (hub_ == nullptr) return;
  const platform::VideoFrame frame = hub_->frame(lag_);
  if (frame.data != lastFrame_) update();
}

void CameraPicture::paintEvent(QPaintEvent*) {
  // Cleared first, so that each early return below leaves drewFrame() false.
  drewFrame_ = false;
  if (hub_ == nullptr || width() <= 0 || height() <= 0) return;
  const platform::VideoFrame frame = hub_->frame(lag_);
  // Stored before the empty check, so an empty frame also counts as painted and the beat does not
  // keep asking for it.
  lastFrame_ = frame.data;
  if (frame.empty()) return;
  const double sourceAspect = static_cast<double>(frame.width) / frame.height;
  // The window may be narrower than a stored region's minimum; it is only kept inside the frame.
  const core::VideoRegion shown = region_.filling(static_cast<double>(width()) / height(), sourceAspect, crop_);
  // One sum tests all four values, since a NaN or infinity in any of them makes it non-finite.
  if (!std::isfinite(shown.x + shown.y + shown.width + shown.height)) return;
  // toAlignedRect rounds outwards and can pass the frame's edge by a pixel; the intersection
  // brings it back.
  const QRect source = QRectF(shown.x * frame.width, shown.y * frame.height, shown.width * frame.width,
                              shown.height * frame.height)
                           .toAlignedRect()
                           .intersected(QRect(0, 0, frame.width, frame.height));
  if (source.isEmpty()) return;
  // BGRA bytes are Qt's ARGB32 on a little-endian machine; no copy until cut.
  const QImage whole(frame.data, frame.width, frame.height, frame.stride, QImage::Format_ARGB32);
  QImage part = whole.copy(source);
  if (greyscale_) part = part.convertToFormat(QImage::Format_Grayscale8);
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(opacity_);
  p.drawImage(rect(), part);
  drewFrame_ = true;
}

}  // namespace corvel::ui
