// The picture of a mixer strip that shows no camera: the person's photo in
// grey, lowered in contrast and darkened (less while they speak, easing over
// a quarter of a second), anchored to the top edge and filling the strip, with
// a dark gradient towards the bottom; or a plain person glyph on the strip
// ground when there is no photo.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

namespace corvel::ui {

class StripPhoto final : public QWidget {
 public:
  explicit StripPhoto(QWidget* parent = nullptr);

  void setImage(QImage image);
  bool hasImage() const { return !image_.isNull(); }
  void setSpeaking(bool speaking);
  bool speaking() const { return speaking_; }
  // The brightness lowering now drawn: 0.4, or 0.24 while speaking.
  double darkening() const { return darkening_; }
  // The image as drawn at a darkening, before the gradient (tests, screenshots).
  QImage processed(double darkening) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void prepare();

  QImage image_;
  QImage quiet_;     // darkened by 0.4, at the widget's size
  QImage speaking_img_;  // darkened by 0.24
  bool speaking_ = false;
  double darkening_ = 0.4;
  QVariantAnimation fade_;
};

}  // namespace corvel::ui
