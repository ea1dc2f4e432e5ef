#include "src/app/ui/popover.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace corvel::ui {
namespace {

class ButtonClickSwallower final : public QObject {
 public:
  ButtonClickSwallower(QWidget* popup, QWidget* button) : QObject(popup), popup_(popup), button_(button) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != popup_ || event->type() != QEvent::MouseButtonPress || button_ == nullptr) return false;
    const auto* press = static_cast<QMouseEvent*>(event);
    const QPoint at = press->globalPosition().toPoint();
    const QRect button(button_->mapToGlobal(QPoint(0, 0)), button_->size());
    // Decided before the popup closes on this press: the press is not
    // handed on to the button below.
    popup_->setAttribute(Qt::WA_NoMouseReplay, button.contains(at) && !popup_->rect().contains(popup_->mapFromGlobal(at)));
    return false;
  }

 private:
  QWidget* popup_;
  QPointer<QWidget> button_;
};

}  // namespace

void keepClosedOnButton(QWidget* popup, QWidget* button) {
  popup->installEventFilter(new ButtonClickSwallower(popup, button));
}

}  // namespace corvel::ui
