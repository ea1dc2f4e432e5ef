// What can be done with a finished recording, in the top bar while the phase
// is stopped (and nothing in any other phase): clean up the speakers (or
// undo that, or watch it run), start a new session, and export the session
// for editors through a split button whose main part exports to Word.
//
// Main thread only. The model's operations check their own conditions and
// report failures in its error message.
#pragma once

#include <vector>

#include <QWidget>

#include "src/base/observable.h"

class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace corvel::ui {

class ControlsViewModel;

class SessionActions final : public QWidget {
 public:
  explicit SessionActions(ControlsViewModel& model, QWidget* parent = nullptr);

  void refresh();
  QToolButton* exportButton() const { return export_; }

 private:
  void bindSession();

  ControlsViewModel& model_;
  QWidget* cleanupItem_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QPushButton* fresh_ = nullptr;
  QToolButton* export_ = nullptr;
  std::vector<base::Subscription> subs_;
  base::Subscription usesMics_;
};

}  // namespace corvel::ui
