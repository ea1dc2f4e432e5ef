// The camera line-up item at the start of the record control: while a
// line-up runs, the listening button that counts up every second and stops
// it; otherwise, when a strip has a camera region, the status button that
// starts one (disabled while the model says it cannot) and, once a line-up
// exists, the switch for lining the live screen up with the cameras;
// otherwise nothing. It redraws from the model's values and keeps none.
//
// Main thread only.
#pragma once

#include <vector>

#include <QWidget>

#include "src/base/observable.h"

class QPushButton;
class QTimer;

namespace corvel::ui {

class ControlsViewModel;
class MiniSwitch;

class LineUpControl final : public QWidget {
 public:
  enum class Form { nothing, status, listening };

  explicit LineUpControl(ControlsViewModel& model, QWidget* parent = nullptr);

  Form form() const { return form_; }
  // Draws the buttons for the record control's red ground (recording) or its resting one.
  void setOnRed(bool onRed);
  // Re-reads the model (also what every change of a value it shows does).
  void refresh();

 private:
  ControlsViewModel& model_;
  Form form_ = Form::nothing;
  bool onRed_ = false;
  QPushButton* listening_ = nullptr;
  QPushButton* status_ = nullptr;
  MiniSwitch* toggle_ = nullptr;
  QTimer* second_ = nullptr;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
