// The band over the transcript that holds what failed while nobody was
// asking (model preparation, the improvement after Stop, an autosave, a
// device that went away): each report in the model's own words, word for
// word, until the operator dismisses them. It takes no keyboard and opens
// nothing, so whatever the operator clicks next reaches what they clicked.
// However many reports wait, the band stays a few lines tall and scrolls,
// so the transcript keeps its room.
// Hidden while there is nothing to read.
//
// Main thread only.
#pragma once

#include <vector>

#include <QWidget>

#include "src/base/observable.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvel::ui {

class ShellModel;

class ReportBanner final : public QWidget {
 public:
  explicit ReportBanner(ShellModel& model, QWidget* parent = nullptr);

  // The reports as shown, oldest first.
  QStringList shownReports() const;
  QPushButton* dismissButton() const { return dismiss_; }
  // The most height its lines take; more of them scroll.
  static constexpr int kMostHeight = 96;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void fitHeight();

  ShellModel& model_;
  QVBoxLayout* lines_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
