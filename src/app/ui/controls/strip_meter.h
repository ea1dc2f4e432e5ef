// A mixer strip's vertical level bar: a dark capsule track with a fill from
// the bottom, as tall as the track times the strip's level (at most the
// whole track), grey while the strip is muted, else red above 0.85, gold
// above 0.6, sage below. A strip without an input channel shows nothing.
// The level is read from the model on the display beat while on screen; a
// beat that would draw the same picture repaints nothing.
//
// Main thread only.
#pragma once

#include <QWidget>

#include "src/base/observable.h"

namespace corvel::ui {

class ControlsViewModel;

class StripMeter final : public QWidget {
 public:
  StripMeter(ControlsViewModel& model, int index, QWidget* parent = nullptr);

  // Reads the model (what each beat does).
  void refresh();
  float level() const { return level_; }
  bool muted() const { return muted_; }
  // The fill's height in pixels and colour as drawn now.
  double fillHeight() const;
  QColor fillColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ControlsViewModel& model_;
  int index_;
  float level_ = 0;
  bool muted_ = false;
};

}  // namespace corvel::ui
