// The thin horizontal level bar: a capsule track with a capsule bar from the
// leading edge, as wide as the frame times the level (at most the whole
// track). Three colour bands by level (sage, gold above 0.6, red above 0.85,
// decided on the unclamped level); on a red ground (`onRed`) the track is
// white at 30 % and the bar white at every level. No scale, segments or peak
// hold.
//
// LiveLevelMeter shows the model's overall input level, read on the display
// beat while it is on screen; it repaints only when the drawn bar changes.
//
// Main thread only.
#pragma once

#include <QWidget>

#include "src/app/ui/theme.h"
#include "src/base/observable.h"

namespace corvel::ui {

class ControlsViewModel;

// The colour of a level: red above 0.85, gold above 0.6, else sage
// (single-precision comparisons, both strict).
ThemeColor levelBand(float level);

class LevelMeter : public QWidget {
 public:
  explicit LevelMeter(float level = 0, bool onRed = false, QWidget* parent = nullptr);

  float level() const { return level_; }
  void setLevel(float level);
  bool onRed() const { return onRed_; }
  void setOnRed(bool onRed);
  // The bar's width in pixels for the current size and level.
  double barWidth() const;
  // The bar's colour as drawn now.
  QColor barColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float level_;
  bool onRed_;
};

class LiveLevelMeter final : public LevelMeter {
 public:
  LiveLevelMeter(ControlsViewModel& model, bool onRed, QWidget* parent = nullptr);

  // Reads the model's level (what each display beat does).
  void refresh();

 private:
  ControlsViewModel& model_;
};

}  // namespace corvel::ui
