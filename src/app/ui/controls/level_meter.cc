/*
 * Paints a level as a capsule bar, working out its width and colour from level_ when asked.
 * setLevel() stores a new value but requests a repaint only if the picture would differ.
 * LiveLevelMeter feeds it the model's level through beatWhileShown(), so reading pauses while the
 * widget is hidden.
 */
#include "src/app/ui/controls/level_meter.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/display_ticker.h"

namespace corvel::ui {

ThemeColor levelBand(float level) {
  if (level > 0.85f) return ThemeColor::red;
  if (level > 0.6f) return ThemeColor::gold;
  return ThemeColor::sage;
}

LevelMeter::LevelMeter(float level, bool onRed, QWidget* parent) : QWidget(parent), level_(level), onRed_(onRed) {
  setToolTip("Input level");
  setAccessibleName("Input level");
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void LevelMeter::setLevel(float level) {
  if (level == level_) return;
  // Only a change of what is drawn (width in pixels, band) costs a repaint.
  const double before = barWidth();
  const ThemeColor band = levelBand(level_);
  level_ = level;
  // Widths are compared in quarter pixels: on a 60-pixel meter, 0.5 to 0.502 moves 30 to 30.12,
  // both 120 after rounding. The band needs its own check, as 0.85 to 0.851 turns gold to red
  // within the same quarter pixel.
  if (std::lround(before * 4) != std::lround(barWidth() * 4) || band != levelBand(level_)) update();
}

void LevelMeter::setOnRed(bool onRed) {
  if (onRed == onRed_) return;
  onRed_ = onRed;
  update();
}

double LevelMeter::barWidth() const {
  const double fraction = std::clamp(static_cast<double>(level_), 0.0, 1.0);
  return width() * fraction;
}

QColor LevelMeter::barColor() const { return onRed_ ? QColor(Qt::white) : Theme::color(levelBand(level_)); }

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor track = onRed_ ? QColor(255, 255, 255) : Theme::color(ThemeColor::paleSage);
  if (onRed_) track.setAlphaF(0.3f);
  p.setBrush(track);
  p.drawPath(capsule(QRectF(rect())));
  const double w = barWidth();
  if (w > 0) {
    p.setBrush(barColor());
    p.drawPath(capsule(QRectF(0, 0, w, height())));
  }
}

LiveLevelMeter::LiveLevelMeter(ControlsViewModel& model, bool onRed, QWidget* parent)
    : LevelMeter(model.level(), onRed, parent), model_(model) {
  // The callback holds a bare `this`; the object that keeps it is a child of this widget and is
  // destroyed with it.
  beatWhileShown(this, [this] { refresh(); });
}

void LiveLevelMeter::refresh() { setLevel(model_.level()); }



}  // namespace corvel::ui
