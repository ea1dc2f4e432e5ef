// Small building blocks that draw in theme colours and follow the appearance:
// a label whose text colour is a theme colour, and a surface filled with one.
// They resolve their colours whenever the application palette changes (which
// Theme::setDark does), so views built from them keep no colour of their own.
#pragma once

#include <optional>

#include <QLabel>
#include <QWidget>

#include "src/app/ui/theme.h"

namespace corvel::ui {

class ThemedLabel final : public QLabel {
 public:
  ThemedLabel(const QString& text, ThemeColor color, QFont font, QWidget* parent = nullptr);
  void setColor(ThemeColor color);
  // Letter spacing in pixels.
  void setKerning(double pixels);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void apply();
  ThemeColor color_;
  bool applying_ = false;
};

class Surface : public QWidget {
 public:
  explicit Surface(std::optional<ThemeColor> fill, QWidget* parent = nullptr);
  void setFill(std::optional<ThemeColor> fill);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<ThemeColor> fill_;
};

// A one-pixel divider in deep sage at the given opacity.
class Divider final : public QWidget {
 public:
  Divider(Qt::Orientation orientation, double opacity, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double opacity_;
};

}  // namespace corvel::ui
