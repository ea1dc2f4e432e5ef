/*
 * Turns mouse drags on a camera box and its corner handle into new regions, and paints the box.
 * Both widgets remember where the press happened and pass the whole translation since then to
 * moveRegion() or resizeRegion(), which turn pixels into fractions of the canvas and store the
 * result in the model. Neither touches the widget's geometry: the box changes on screen only when
 * place() is called. A release on either widget ends the drag and drops the shared start region.
 */
#include "src/app/ui/controls/region_box.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/theme.h"
#include "src/core/export/speaker_colors.h"

namespace corvel::ui {

// The resize handle: its own gesture, which wins over the box's.
class RegionHandle final : public QWidget {
 public:
  explicit RegionHandle(RegionBox* box) : QWidget(box), box_(box) {
    setFixedSize(14, 14);
    setToolTip("Drag to resize");
    setAccessibleName("Drag to resize");
    setCursor(Qt::SizeFDiagCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), box_->colour());
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Global coordinates, because the handle itself moves while the box is resized and local ones
    // would shift with it. Accepting the press keeps it from going on to the box, which would
    // start a move as well.
    pressAt_ = e->globalPosition();
    dragging_ = false;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressAt_) return;
    const QPointF t = e->globalPosition() - *pressAt_;
    // The threshold counts only until the drag has begun; after that, coming back to the press
    // point must still restore the starting size.
    if (!dragging_ && std::hypot(t.x(), t.y()) < 1) return;
    dragging_ = true;
    box_->resizeRegion(t);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    pressAt_.reset();
    dragging_ = false;
    box_->endDrag();
  }

 private:
  RegionBox* box_;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
};

RegionBox::RegionBox(ControlsViewModel& model, int index, QWidget* parent)
    : QWidget(parent), model_(model), index_(index) {
  setAccessibleName(QString::fromStdString(model_.stripName(index_)) + " camera area");
  setCursor(Qt::OpenHandCursor);
  handle_ = new RegionHandle(this);
}

// Without a parent this is an invalid size of -1 by -1, which the checks for a positive size turn
// away.
QSizeF RegionBox::canvas() const { return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(); }

QColor RegionBox::colour() const {
  const auto& swatch = core::SpeakerColors::palette()[static_cast<std::size_t>(
      core::SpeakerColors::index(model_.stripSpeakerLook(index_)))];
  return Theme::rgb(swatch.fill);
}

// A region at 0.25, 0.1 with size 0.5 on an 800 × 450 canvas gives a box at 200, 45 of 400 × 225
// pixels. The fractions are kept unrounded in region_. The handle is moved after setGeometry(),
// since it needs the new width and height.
void RegionBox::place(const core::VideoRegion& region) {
  region_ = region;
  const QSizeF c = canvas();
  setGeometry(QRectF(region.x * c.width(), region.y * c.height(), region.width * c.width(), region.height * c.height())
                  .toRect());
  setAccessibleName(QString::fromStdString(model_.stripName(index_)) + " camera area");
  handle_->move(width() - handle_->width(), height() - handle_->height());
  update();
}

// The first change of a drag freezes the region here, so a place() during the drag can't shift the
// base. endDrag() must clear it, or the next drag would start from the old region.
const core::VideoRegion& RegionBox::reference() {
  if (!start_) start_ = region_;
  return *start_;
}

void RegionBox::moveRegion(QPointF translation) {
  const QSizeF c = canvas();
  if (!(c.width() > 0) || !(c.height() > 0)) return;
  const core::VideoRegion start = reference();
  core::VideoRegion moved{start.x + translation.x() / c.width(), start.y + translation.y() / c.height(), start.width,
                          start.height};
  model_.setVideoRegion(moved.clamped(), index_);
}

// Only the horizontal movement counts. Width and height get the same fraction, which keeps the
// picture's aspect: from 0.4, dragging 80 pixels on an 800 pixel canvas gives 0.5 for both.
void RegionBox::resizeRegion(QPointF translation) {
  const QSizeF c = canvas();
  if (!(c.width() > 0)) return;
  const core::VideoRegion start = reference();
  double size = start.width + translation.x() / c.width();
  if (size <= core::VideoRegion::minimumSize) size = core::VideoRegion::minimumSize;
  // The corner stays put, so the room left is set by the farther coordinate: starting at 0.7, 0.2
  // the size ends at 0.3.
  size = std::min(size, 1 - std::max(start.x, start.y));
  // A box near the far edges would come out below the minimum here: clamping
  // raises it to the minimum and moves it back inside the picture.
  model_.setVideoRegion(core::VideoRegion{start.x, start.y, size, size}.clamped(), index_);
}

void RegionBox::mousePressEvent(QMouseEvent* e) {
  pressAt_ = e->globalPosition();
  dragging_ = false;
  e->accept();
}

void RegionBox::mouseMoveEvent(QMouseEvent* e) {
  if (!pressAt_) return;
  const QPointF t = e->globalPosition() - *pressAt_;
  if (!dragging_ && std::hypot(t.x(), t.y()) < 1) return;
  dragging_ = true;
  moveRegion(t);
}

void RegionBox::mouseReleaseEvent(QMouseEvent*) {
  pressAt_.reset();
  dragging_ = false;
  endDrag();
}

void RegionBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor full = colour();
  QColor wash = full;
  wash.setAlphaF(0.15f);
  p.fillRect(rect(), wash);
  p.setPen(QPen(full, 2));
  p.setBrush(Qt::NoBrush);
  // The 2 pixel pen is centred on its path, so an inset of 1 keeps the whole line inside the
  // widget.
  p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  const QFont font = Theme::font(11, QFont::DemiBold);
  const QString name = QString::fromStdString(model_.stripName(index_));
  const QFontMetrics m(font);
  const QRect label(0, 0, m.horizontalAdvance(name) + 12, m.height() + 4);
  p.fillRect(label, full);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(label, Qt::AlignCenter, name);
}

}  // namespace corvel::ui
