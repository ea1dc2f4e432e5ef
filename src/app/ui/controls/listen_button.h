// The toolbar button that turns listening to the live microphones on
// headphones on and off. It shows listening exactly while a headphone output
// is chosen (even one that has gone away); a click asks the model to toggle.
//
// Main thread only.
#pragma once

#include <QToolButton>

#include "src/base/observable.h"

namespace corvel::ui {

class ControlsViewModel;

class ListenButton final : public QToolButton {
 public:
  explicit ListenButton(ControlsViewModel& model, QWidget* parent = nullptr);

  bool listening() const;
  void refresh();

 private:
  ControlsViewModel& model_;
  base::Subscription uid_;
  base::Subscription look_;
};

}  // namespace corvel::ui
