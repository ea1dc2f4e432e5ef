// A small on/off switch (a capsule track with a round knob), checkable; its
// label is only its accessible name.
#pragma once

#include <QAbstractButton>

namespace corvel::ui {

class MiniSwitch final : public QAbstractButton {
 public:
  explicit MiniSwitch(const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 15}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvel::ui
