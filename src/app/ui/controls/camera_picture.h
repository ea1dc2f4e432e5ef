// One camera region of a video input, drawn from the model's frame source at
// the display's beat: the region narrowed to the view's aspect (the window
// placed at `crop` across a region wider than the view), optionally in grey
// and faded, from the frame `lag` seconds behind the newest. It repaints only
// when a new frame arrives. A small stand-in for the transcript views' tile,
// which takes its place once it exists.
//
// Main thread only.
#pragma once

#include <QWidget>

#include "src/base/observable.h"
#include "src/core/timing/video_region.h"

namespace corvel::ui {

class FrameSource;

class CameraPicture final : public QWidget {
 public:
  explicit CameraPicture(QWidget* parent = nullptr);

  void showRegion(const FrameSource* hub, core::VideoRegion region, double crop, bool greyscale, double lag);
  void setOpacity(double opacity);
  // Whether a frame was drawn at the last paint.
  bool drewFrame() const { return drewFrame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void beat();

  const FrameSource* hub_ = nullptr;
  core::VideoRegion region_ = core::VideoRegion::full;
  double crop_ = 0.5;
  bool greyscale_ = false;
  double lag_ = 0;
  double opacity_ = 1;
  const void* lastFrame_ = nullptr;
  bool drewFrame_ = false;
};

}  // namespace corvel::ui
