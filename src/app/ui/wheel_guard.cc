#include "src/app/ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

namespace corvel::ui {
namespace {

bool changesWithWheel(const QWidget* w) {
  // A scroll bar is the scrolling itself, not a control inside the page.
  if (qobject_cast<const QScrollBar*>(w) != nullptr) return false;
  return qobject_cast<const QAbstractSlider*>(w) != nullptr || qobject_cast<const QComboBox*>(w) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

QAbstractScrollArea* scrollingAreaOf(const QWidget* w) {
  for (QWidget* up = w->parentWidget(); up != nullptr && !up->isWindow(); up = up->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) return area;
  }
  return nullptr;
}

class WheelGuard final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if ((type != QEvent::Wheel && type != QEvent::Polish) || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!changesWithWheel(w)) return false;
    QAbstractScrollArea* area = scrollingAreaOf(w);
    if (area == nullptr) return false;
    // The application gives the keyboard to a wheel-focus control before
    // anyone sees the wheel: such a control takes it on a click or Tab only.
    if (w->focusPolicy() == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
    if (type != QEvent::Wheel || w->hasFocus()) return false;
    // The area scrolls as if the wheel were over its own page.
    QCoreApplication::sendEvent(area->viewport(), event);
    return true;
  }
};

}  // namespace

void installWheelGuard() {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // One guard per application object (a test may make more than one in turn).
  static QPointer<QObject> installed;
  if (installed != nullptr && installed->parent() == app) return;
  installed = new WheelGuard(app);
  app->installEventFilter(installed);
}

}  // namespace corvel::ui
