// The capsule-shaped button of the record control: a symbol and a title in
// one colour on a capsule of another; the capsule turns sage while the button
// is disabled. The whole capsule is the hit area.
//
// Main thread only.
#pragma once

#include <string>

#include <QAbstractButton>

#include "src/app/ui/theme.h"

namespace corvel::ui {

class PillButton final : public QAbstractButton {
 public:
  // `fill` and `text` are resolved at every paint, so they follow the appearance.
  PillButton(std::string title, std::string symbol, QColor fill, QColor text, QWidget* parent = nullptr);
  PillButton(std::string title, std::string symbol, ThemeColor fill, QColor text, QWidget* parent = nullptr);

  const std::string& title() const { return title_; }
  const std::string& symbol() const { return symbol_; }
  // The capsule's colour as drawn now (sage while disabled).
  QColor shownFill() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QFont titleFont() const;

  std::string title_;
  std::string symbol_;
  QColor fill_;
  std::optional<ThemeColor> themedFill_;
  QColor text_;
};

}  // namespace corvel::ui
