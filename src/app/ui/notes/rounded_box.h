// A rounded rectangle in theme colours behind a view: the card of a sidebar
// panel, a citation card, a text field's ground, a chat bubble. The border
// is drawn inside the rectangle. Colours are resolved at every paint.
#pragma once

#include <optional>

#include <QWidget>

#include "src/app/ui/theme.h"

namespace corvel::ui {

class RoundedBox : public QWidget {
 public:
  struct Border {
    ThemeColor color;
    double opacity = 1;
    double width = 1;
    bool operator==(const Border&) const = default;
  };

  RoundedBox(ThemeColor fill, double radius, QWidget* parent = nullptr);
  void setFill(ThemeColor fill);
  void setBorder(std::optional<Border> border);
  const std::optional<Border>& border() const { return border_; }
  ThemeColor fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeColor fill_;
  double radius_;
  std::optional<Border> border_;
};

}  // namespace corvel::ui
