/*
 * Lays out three strips and a headphone control in a row and paints a glow around the strips that
 * speak. The strips share a group whose width fitStrips() sets by hand, on each resize and
 * whenever the headphone control comes or goes. The glow is painted by this parent because a child
 * widget cannot draw outside its own rectangle.
 */
#include "src/app/ui/controls/mic_strips.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/headphone_control.h"
#include "src/app/ui/controls/strip_view.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/theme.h"

namespace corvel::ui {

MicStrips::MicStrips(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Mixer strips");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* group = new QWidget;
  group_ = group;
  auto* strips = new QHBoxLayout(group);
  strips->setContentsMargins(0, 0, 0, 0);
  strips->setSpacing(8);
  for (int i = 0; i < 3; ++i) {
    strips_[static_cast<std::size_t>(i)] = new StripView(model_, i);
    strips->addWidget(strips_[static_cast<std::size_t>(i)], 1);
  }
  row->addWidget(group);
  headphones_ = new HeadphoneControl(model_);
  headphones_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(headphones_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  // The control is shown or hidden first, because fitStrips() reads that state to reserve its
  // width.
  const auto playing = [this] {
    setShown(headphones_, model_.headphonesPlaying().get());
    fitStrips();
  };
  playing_ = model_.headphonesPlaying().subscribe(playing);
  playing();
}

void MicStrips::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitStrips();
}

void MicStrips::fitStrips() {
  // 276 wide, narrower only when the place cannot give that much beside the headphone control.
  const int beside = headphones_->isHidden() ? 0 : headphones_->sizeHint().width() + 8;
  // With the control hidden, a row 400 wide gives the full 276. If the control and its gap took
  // 108 of a row 300 wide, 192 would be left.
  group_->setFixedWidth(std::clamp(width() - beside, 60, 276));
}

void MicStrips::paintEvent(QPaintEvent*) {
  // The glow of the strip whose person speaks: deep sage at 55 %, fading out over 9 points.
  for (StripView* strip : strips_) {
    const double amount = strip->speakingAmount();
    if (amount <= 0) continue;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(strip->mapTo(this, QPoint(0, 0)), QSizeF(strip->size()));
    // Drawn from the outside in, with opacity rising from 1/9 of the peak at i = 9 to the full
    // peak at i = 1, which is 0.55 * 0.22 = 0.121 for an amount of 1. The pen is 2 wide and the
    // steps are 1 apart, so neighbouring strokes overlap and add up.
    for (int i = 9; i >= 1; --i) {
      QColor c = Theme::color(ThemeColor::deepSage);
      c.setAlphaF(static_cast<float>(amount * 0.55 * 0.22 * (10 - i) / 9.0));
      p.setPen(QPen(c, 2));
      p.setBrush(Qt::NoBrush);
      p.drawPath(rounded(r.adjusted(-i, -i, i, i), 10 + i));
    }
  }
}

}  // namespace corvel::ui
