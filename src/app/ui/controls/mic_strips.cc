#include "src/app/ui/controls/mic_strips.h"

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
  // 276 wide, narrower only when the column cannot give that much beside the headphone control.
  group->setMaximumWidth(276);
  group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* strips = new QHBoxLayout(group);
  strips->setContentsMargins(0, 0, 0, 0);
  strips->setSpacing(8);
  for (int i = 0; i < 3; ++i) {
    strips_[static_cast<std::size_t>(i)] = new StripView(model_, i);
    strips->addWidget(strips_[static_cast<std::size_t>(i)], 1);
  }
  row->addWidget(group, 1);
  headphones_ = new HeadphoneControl(model_);
  row->addWidget(headphones_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  playing_ = model_.headphonesPlaying().subscribe([this] { setShown(headphones_, model_.headphonesPlaying().get()); });
  setShown(headphones_, model_.headphonesPlaying().get());
}

void MicStrips::paintEvent(QPaintEvent*) {
  // The glow of the strip whose person speaks: deep sage at 55 %, fading out over 9 points.
  for (StripView* strip : strips_) {
    if (!strip->isSpeaking()) continue;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(strip->mapTo(this, QPoint(0, 0)), QSizeF(strip->size()));
    for (int i = 9; i >= 1; --i) {
      QColor c = Theme::color(ThemeColor::deepSage);
      c.setAlphaF(static_cast<float>(0.55 * 0.22 * (10 - i) / 9.0));
      p.setPen(QPen(c, 2));
      p.setBrush(Qt::NoBrush);
      p.drawPath(rounded(r.adjusted(-i, -i, i, i), 10 + i));
    }
  }
}

}  // namespace corvel::ui
