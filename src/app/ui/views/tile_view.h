// A camera tile: one region of a hub's picture, cropped to fill the tile's
// own shape without distortion, optionally without colour and optionally
// lagged behind the newest frame. Used by the video area, the line-up
// multiview and every other place that shows a camera.
//
// Frames are drawn with QPainter straight from the frame's pixels (wrapped,
// never copied) with bilinear sampling of only the visible part; a grey tile
// draws into a tile-sized image and takes the colour out of that. A tile
// with no frame is transparent, so what lies behind it shows.
//
// A double click stops at the tile; single clicks go on to the views around
// it. Main thread only.
#pragma once

#include <optional>

#include <QImage>
#include <QWidget>

#include "src/app/ui/views/frame_hub.h"
#include "src/core/timing/video_region.h"

namespace corvel::ui {

class TileView final : public QWidget, public FrameHub::Host {
 public:
  struct Spec {
    FrameHub* hub = nullptr;
    core::VideoRegion region = core::VideoRegion::full;
    double crop = 0.5;
    bool grayscale = false;
    double lag = 0;
    // The whole picture, letterboxed, rather than a filling part of the region.
    bool fit = false;
  };

  explicit TileView(const Spec& spec, QWidget* parent = nullptr);
  ~TileView() override;

  // Brings the tile to a new description (a new hub, region, crop, grey or lag).
  void setSpec(const Spec& spec);
  const Spec& spec() const { return spec_; }

  // The part of the picture shown now, in fractions with the origin at the
  // top-left corner.
  core::VideoRegion shownRegion() const;
  bool hasFrame() const { return frame_.has_value(); }
  double sourceAspect() const { return aspect_; }

  double lag() const override { return spec_.lag; }
  void present(const platform::VideoFrame* frame, double aspect) override;
  void hubGone() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void attach(FrameHub* hub);

  Spec spec_;
  FrameHub* attached_ = nullptr;
  std::optional<platform::VideoFrame> frame_;
  double aspect_ = 16.0 / 9.0;
  QImage greyScratch_;
};

// Takes the colour out of an RGB32 image in place (Rec. 709 luma).
void desaturate(QImage& image);

}  // namespace corvel::ui
