/*
 * Sends a hand-built move straight through sendEvent, so the widget's handlers have run by the
 * time the call returns.
 */
#include "src/app/ui/views/testing/mouse_moves.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace corvel::ui::testing {

void moveMouse(QWidget* widget, QPoint at, Qt::MouseButtons held) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

}  // namespace corvel::ui::testing
