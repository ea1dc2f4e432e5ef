// One strip's camera box on the arrange-cameras sheet: drawn over the
// incoming picture at the strip's region (fractions of the picture area),
// in the strip's speaker colour with its name in the corner. Dragging the
// box moves the region; dragging the corner handle resizes it, keeping the
// picture's aspect. Every change of a drag is computed from the region at
// the drag's start and the whole translation, so nothing drifts, and is
// stored through the model at once; a region handed to the model is always
// inside the picture and at least the minimum size.
//
// Main thread only.
#pragma once

#include <optional>

#include <QWidget>

#include "src/core/timing/video_region.h"

namespace corvel::ui {

class ControlsViewModel;

class RegionBox final : public QWidget {
 public:
  RegionBox(ControlsViewModel& model, int index, QWidget* parent = nullptr);

  int index() const { return index_; }
  // Places the box for the strip's region on a canvas of the parent's size.
  void place(const core::VideoRegion& region);
  const core::VideoRegion& region() const { return region_; }
  QWidget* handle() const { return handle_; }

  // A drag's translation in pixels, as each change of the move or resize
  // gesture hands it over.
  void moveRegion(QPointF translation);
  void resizeRegion(QPointF translation);
  void endDrag() { start_.reset(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  friend class RegionHandle;
  QSizeF canvas() const;
  QColor colour() const;
  const core::VideoRegion& reference();

  ControlsViewModel& model_;
  int index_;
  core::VideoRegion region_;
  std::optional<core::VideoRegion> start_;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
  QWidget* handle_ = nullptr;
};

}  // namespace corvel::ui
