/*
 * Puts a mute button and a slider over two model values. Clicks and slider moves write to the
 * model, while changes of mute, level or theme appearance lead to refresh(), which redraws both
 * parts from the model. The showing_ flag keeps the two directions apart.
 */
#include "src/app/ui/controls/headphone_control.h"

#include <algorithm>
#include <cmath>

#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "src/app/ui/controls/control_symbols.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/icons.h"
#include "src/app/ui/theme.h"

namespace corvel::ui {

HeadphoneControl::HeadphoneControl(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  registerControlSymbols();
  setAccessibleName("Headphone control");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(6);
  mute_ = new QToolButton;
  mute_->setAutoRaise(true);
  mute_->setIconSize(QSize(20, 20));
  QObject::connect(mute_, &QToolButton::clicked, this,
                   [this] { model_.setHeadphonesMuted(!model_.headphonesMuted().get()); });
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setRange(0, steps);
  slider_->setFixedWidth(80);
  slider_->setToolTip("Headphone level");
  slider_->setAccessibleName("Headphone level");
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    // The cast to float avoids an integer division: position 250 of 1000 becomes 0.25.
    if (!showing_) model_.setHeadphoneLevel(static_cast<float>(value) / steps);
  });
  column->addWidget(mute_, 0, Qt::AlignHCenter);
  column->addWidget(slider_, 0, Qt::AlignHCenter);
  muted_ = model_.headphonesMuted().subscribe([this] { refresh(); });
  level_ = model_.headphoneLevel().subscribe([this] { refresh(); });
  look_ = Theme::appearance().subscribe([this] { refresh(); });
  refresh();
}

void HeadphoneControl::refresh() {
  const bool muted = model_.headphonesMuted().get();
  mute_->setIcon(Icons::icon(muted ? "headphones.slash" : "headphones", Theme::color(ThemeColor::ink), 20));
  mute_->setToolTip(muted ? "Headphones muted. Click to unmute." : "Mute the headphones.");
  mute_->setAccessibleName(muted ? "Headphones muted. Click to unmute." : "Mute the headphones.");
  // setValue() emits valueChanged before it returns. Without the flag, a model level of 0.1234
  // would be shown at position 123 and written back as 0.123.
  showing_ = true;  // showing the model's value writes nothing back
  // The clamp affects only what is shown: a level of 1.3 puts the slider at 1000 and stays 1.3 in
  // the model.
  slider_->setValue(static_cast<int>(std::lround(std::clamp(model_.headphoneLevel().get(), 0.0f, 1.0f) * steps)));
  showing_ = false;
}

}  // namespace corvel::ui
