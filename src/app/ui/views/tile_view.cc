/*
 * Paints one region of a hub's frames, cropped to fill the tile or fitted whole, in colour or
 * grey. The tile registers with its FrameHub in attach(), keeps the frame handed to present() and
 * draws it at the next paint. The hub pointer is not owned: whichever goes first must tell the
 * other, through hubGone() or the destructor.
 */
#include "src/app/ui/views/tile_view.h"

#include <QMouseEvent>
#include <QPainter>

namespace corvel::ui {

TileView::TileView(const Spec& spec, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  spec_.lag = 0;  // the first refresh shows the newest frame; update() sets the lag
  attach(spec.hub);
  // The hub already matches by now, so this fills in the rest and contacts the hub again only for
  // a lag other than 0.
  setSpec(spec);
}

TileView::~TileView() {
  if (attached_ != nullptr) {
    attached_->remove(*this);
    attached_->lagsChanged();
  }
}

void TileView::hubGone() {
  // Cleared without calling remove(), so the destructor won't touch a hub that no longer exists.
  attached_ = nullptr;
  spec_.hub = nullptr;
  frame_.reset();
  update();
}

void TileView::attach(FrameHub* hub) {
  if (attached_ == hub) return;
  if (attached_ != nullptr) {
    attached_->remove(*this);
    attached_->lagsChanged();
  }
  attached_ = hub;
  spec_.hub = hub;
  // Dropped before show(), so the old hub's picture can't linger and a newly delivered one isn't
  // wiped.
  frame_.reset();
  if (hub != nullptr) {
    hub->add(*this);
    hub->show(*this);
  }
}

void TileView::setSpec(const Spec& spec) {
  if (attached_ != spec.hub) {
    attach(spec.hub);
    // Stored here so that the lag comparison below finds no difference and doesn't repeat the
    // work.
    spec_.lag = spec.lag;
    if (attached_ != nullptr) {
      attached_->show(*this);
      attached_->lagsChanged();
      attached_->show(*this);
    }
  }
  spec_.region = spec.region;
  spec_.crop = spec.crop;
  spec_.grayscale = spec.grayscale;
  spec_.fit = spec.fit;
  if (spec.lag != spec_.lag) {
    spec_.lag = spec.lag;
    if (attached_ != nullptr) {
      attached_->lagsChanged();
      attached_->show(*this);
    }
  }
  QWidget::update();
}

void TileView::present(const platform::VideoFrame* frame, double aspect) {
  if (frame != nullptr && !frame->empty()) {
    frame_ = *frame;
  } else {
    frame_.reset();
  }
  aspect_ = aspect;
  QWidget::update();
}

core::VideoRegion TileView::shownRegion() const {
  if (height() <= 0) return spec_.region;
  return spec_.region.filling(static_cast<double>(width()) / height(), aspect_, spec_.crop);
}

void TileView::paintEvent(QPaintEvent*) {
  if (!frame_ || width() <= 0 || height() <= 0) return;
  const platform::VideoFrame& f = *frame_;
  // Wraps the frame's pixels without copying, so frame_ must stay unchanged while this is in use.
  const QImage source(f.data, f.width, f.height, f.stride, QImage::Format_RGB32);
  const core::VideoRegion r = spec_.fit ? spec_.region : shownRegion();
  const QRectF from(r.x * f.width, r.y * f.height, r.width * f.width, r.height * f.height);
  QRectF to(rect());
  if (spec_.fit) {
    // A 960 by 540 region in a 300 by 300 tile becomes 300 by 168.75, centred with 65.625 above
    // and below.
    const QSizeF fitted = QSizeF(from.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    to = QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  }
  QPainter painter(this);
  if (!spec_.grayscale) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(to, source, from);
    return;
  }
  const qreal dpr = devicePixelRatioF();
  // Sized in device pixels to stay sharp; at least 1 each way, as an empty image can't be painted
  // on.
  const QSize pixels(qMax(1, qRound(to.width() * dpr)), qMax(1, qRound(to.height() * dpr)));
  if (greyScratch_.size() != pixels) greyScratch_ = QImage(pixels, QImage::Format_RGB32);
  {
    // The inner block ends this painter before desaturate() writes to the same pixels.
    QPainter scratch(&greyScratch_);
    scratch.setRenderHint(QPainter::SmoothPixmapTransform);
    scratch.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), source, from);
  }
  desaturate(greyScratch_);
  painter.drawImage(to, greyScratch_);
}

void TileView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click stops here; the first went on.
  event->accept();
}

void desaturate(QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      // The weights add up to 256, so the shift keeps white at 255.
      const int luma = (qRed(p) * 54 + qGreen(p) * 183 + qBlue(p) * 19) >> 8;
      row[x] = qRgb(luma, luma, luma);
    }
  }
}

}  // namespace corvel::ui
