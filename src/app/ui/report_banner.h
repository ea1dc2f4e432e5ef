// The band over the transcript that holds what failed while nobody was
// asking (model preparation, the improvement after Stop, an autosave, a
// device that went away): each report in the model's own words, word for
// word, until the operator dismisses them. A line whose failure has more to
// it keeps the failing code's own words behind "Details", and a feature left
// off offers "Retry". It opens nothing, so whatever the operator clicks
// next reaches what they clicked; Tab reaches its lines (which then scroll
// by key) and its buttons in the order they read, and the keyboard stays in
// the band when its lines change under it. However many reports wait, the band stays a few
// lines tall and scrolls, so the transcript keeps its room; a line that
// stays true while shown (a full disk) stands above the scrolling lines.
// Hidden while there is nothing to read.
//
// Main thread only.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "src/base/observable.h"

class QLabel;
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
  // The line's own buttons (none: the line has no such button).
  QPushButton* detailsButton(const QString& shown) const;
  QPushButton* retryButton(const QString& shown) const;
  // The details shown under a line (none: hidden or none to show).
  QLabel* shownDetails(const QString& shown) const;
  // The most height its lines take; more of them scroll.
  static constexpr int kMostHeight = 96;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void refresh();
  void fitHeight();

  struct Line {
    QWidget* row = nullptr;
    QLabel* text = nullptr;
    QLabel* details = nullptr;
    QPushButton* showDetails = nullptr;
    QPushButton* retry = nullptr;
    bool standing = false;
  };
  const Line* lineOf(const QString& shown) const;
  // Where Tab stops in the band, in the order it reads: its lines, each
  // line's Retry and Details, then Dismiss.
  std::vector<QWidget*> tabStops() const;

  ShellModel& model_;
  std::vector<Line> shown_;
  // The lines whose details the operator opened, kept while they are shown.
  std::set<std::string> opened_;
  // What the shown lines were built from: a change told that changes none
  // of it leaves them, and the keyboard on them, as they are.
  std::vector<std::string> builtFrom_;
  QVBoxLayout* standing_ = nullptr;
  QVBoxLayout* lines_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
