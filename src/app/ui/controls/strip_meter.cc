/*
 * Draws a strip's level bar from two cached values, the level and the mute flag. On each display
 * beat refresh() copies them from the model and asks for a repaint only if the picture would
 * differ. Painting works from the cached pair and the widget's size alone, without going back to
 * the model.
 */
#include "src/app/ui/controls/strip_meter.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/display_ticker.h"
#include "src/app/ui/controls/level_meter.h"

namespace corvel::ui {
namespace {
// The system grey of a muted strip's fill.
const QColor kMutedGrey(0x8E, 0x8E, 0x93);
}  // namespace

StripMeter::StripMeter(ControlsViewModel& model, int index, QWidget* parent)
    : QWidget(parent), model_(model), index_(index) {
  setAccessibleName(QString("Mic %1 level").arg(index + 1));
  beatWhileShown(this, [this] { refresh(); });
}

void StripMeter::refresh() {
  const auto& strips = model_.strips().get();
  const auto& strip = strips.at(static_cast<std::size_t>(index_));
  const float level = strip.channel ? model_.levelForStrip(index_) : 0.0f;
  if (level == level_ && strip.isMuted == muted_) return;
  // Repaint only when the fill moves by a pixel or changes colour.
  const long before = std::lround(fillHeight());
  // Height and colour come from level_ and muted_, so the old ones must be taken before those are
  // overwritten. At 64 pixels high, 0.50 to 0.505 moves the fill from 32 to 32.32: both round to
  // 32, so nothing is repainted.
  const QColor colourBefore = fillColor();
  level_ = level;
  muted_ = strip.isMuted;
  if (std::lround(fillHeight()) != before || fillColor() != colourBefore) update();
}

double StripMeter::fillHeight() const { return height() * std::clamp(static_cast<double>(level_), 0.0, 1.0); }

QColor StripMeter::fillColor() const { return muted_ ? kMutedGrey : Theme::color(levelBand(level_)); }

void StripMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, static_cast<int>(0.35 * 255)));
  p.drawPath(capsule(QRectF(rect())));
  const double h = fillHeight();
  if (h > 0) {
    p.setBrush(fillColor());
    p.drawPath(capsule(QRectF(0, height() - h, width(), h)));
  }
}



}  // namespace corvel::ui
