// The capsule-shaped search box above the transcript. Typing searches the
// transcript (the model does, on every change) and the field shows which
// match is current out of how many; Return steps to the next match,
// Shift-Return to the previous, Escape clears the search and leaves the
// field, and the clear button empties it. A change of the model's focus
// token puts the keyboard focus into the field.
//
// The field keeps no search state: query, results and current match live in
// the model. Main thread only.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include "src/app/ui/views/views_model.h"

class QLabel;
class QToolButton;

namespace corvel::ui {

class TranscriptSearchField final : public QWidget {
 public:
  explicit TranscriptSearchField(ViewsModel& model, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  QLabel* countText() const { return count_; }
  QToolButton* clearButton() const { return clear_; }
  bool focused() const { return focused_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  ViewsModel& model_;
  QLineEdit* field_ = nullptr;
  QLabel* count_ = nullptr;
  QToolButton* clear_ = nullptr;
  bool focused_ = false;
  int lastToken_ = 0;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
