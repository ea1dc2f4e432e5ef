// The quick headphone control beside the mixer strips: a mute button and a
// level slider. Both show the model's values and write every change straight
// back (each intermediate slider value too); the control keeps nothing.
//
// Main thread only.
#pragma once

#include <QWidget>

#include "src/base/observable.h"

class QSlider;
class QToolButton;

namespace corvel::ui {

class ControlsViewModel;

class HeadphoneControl final : public QWidget {
 public:
  static constexpr int steps = 1000;  // slider positions over 0...1

  explicit HeadphoneControl(ControlsViewModel& model, QWidget* parent = nullptr);

  QToolButton* muteButton() const { return mute_; }
  QSlider* slider() const { return slider_; }
  void refresh();

 private:
  ControlsViewModel& model_;
  QToolButton* mute_ = nullptr;
  QSlider* slider_ = nullptr;
  bool showing_ = false;
  base::Subscription muted_;
  base::Subscription level_;
  base::Subscription look_;
};

}  // namespace corvel::ui
