// The capsule of three icon buttons beside the transcript search field:
// cut or keep the selected words, and set a stop-take or new-take mark (on
// the selection's first word, or a second before the recording clock when
// nothing is selected). Labels, help texts and the enabled state follow the
// selection and the session's cuts at once; a click acts on the selection of
// that moment.
//
// Main thread only; the recording machine only.
#pragma once

#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "src/app/ui/theme.h"
#include "src/base/observable.h"

namespace corvel::ui {

class ControlsViewModel;

// An icon-only button: its icon drawn in `tint` while enabled and in sage
// while disabled, in a 44 by 32 capsule that is its hit area.
class MarkButton final : public QAbstractButton {
 public:
  using Painter = std::function<void(QPainter&, const QRectF&, const QColor&)>;
  MarkButton(ThemeColor tint, Painter icon, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {44, 32}; }
  QColor iconColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  ThemeColor tint_;
  Painter icon_;
};

class MarkBar final : public QWidget {
 public:
  explicit MarkBar(ControlsViewModel& model, QWidget* parent = nullptr);

  MarkButton* cutButton() const { return cut_; }
  MarkButton* stopButton() const { return stop_; }
  MarkButton* newButton() const { return new_; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selectionHoldsCut() const;
  void cutOrKeep();
  void bindSession();

  ControlsViewModel& model_;
  MarkButton* cut_ = nullptr;
  MarkButton* stop_ = nullptr;
  MarkButton* new_ = nullptr;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
};

}  // namespace corvel::ui
