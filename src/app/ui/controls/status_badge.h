// The top bar's report of what the application is busy with or what keeps it
// from working: the model preparation with its progress, a failed
// preparation, a lost input, the improved transcript's run and a refused
// microphone. It shows nothing while all is well, and keeps no state.
//
// Main thread only.
#pragma once

#include <vector>

#include <QWidget>

#include "src/base/observable.h"

class QHBoxLayout;

namespace corvel::ui {

class ControlsViewModel;

class StatusBadge final : public QWidget {
 public:
  explicit StatusBadge(ControlsViewModel& model, QWidget* parent = nullptr);

  // "Improving transcript… 42 %": the status, a space, the rounded percent
  // (0 while unknown), a space and "%".
  static QString improvementText(const std::string& status, std::optional<double> progress);

  void refresh();

 private:
  ControlsViewModel& model_;
  QHBoxLayout* row_ = nullptr;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
