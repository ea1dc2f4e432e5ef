// A small indeterminate progress spinner: an arc that turns while it is on
// screen, in a theme colour.
#pragma once

#include <QTimer>
#include <QWidget>

#include "src/app/ui/theme.h"

namespace corvel::ui {

class Spinner final : public QWidget {
 public:
  explicit Spinner(ThemeColor color, int size = 14, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ThemeColor color_;
  int angle_ = 0;
  QTimer timer_;
};

}  // namespace corvel::ui
