#include "src/app/ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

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

// The control a wheel over `w` would change: `w` itself, or the control it is
// part of (the text field inside a spin box).
QWidget* controlAt(QWidget* w) {
  for (QWidget* up = w; up != nullptr && !up->isWindow(); up = up->parentWidget()) {
    if (changesWithWheel(up)) return up;
    if (qobject_cast<QAbstractScrollArea*>(up) != nullptr) return nullptr;
  }
  return nullptr;
}

// Whether the wheel belongs to the page around the control: the control lies
// in a scrolling area and does not hold the keyboard.
QAbstractScrollArea* pageTakingWheel(QWidget* control) {
  if (control == nullptr || control->hasFocus()) return nullptr;
  return scrollingAreaOf(control);
}

// Scrolls the area as if the wheel were over its own page.
void scrollPage(QAbstractScrollArea* area, const QWheelEvent& wheel) {
  QWidget* page = area->viewport();
  const QPointF at = page->mapFromGlobal(wheel.globalPosition());
  QWheelEvent moved(at, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
                    wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source(), wheel.pointingDevice());
  QCoreApplication::sendEvent(page, &moved);
}

class WheelGuard final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::Wheel && watched->isWindowType()) return windowWheel(static_cast<QWindow*>(watched), event);
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (type == QEvent::Polish || type == QEvent::Show || type == QEvent::ParentChange) {
      // The application hands the keyboard to a wheel-focus control under a
      // wheel before anyone sees the wheel: such a control inside a page
      // takes it on a click or Tab only. A control is placed in its page
      // after it was polished as often as before, hence every occasion.
      if (changesWithWheel(w) && w->focusPolicy() == Qt::WheelFocus && scrollingAreaOf(w) != nullptr) {
        w->setFocusPolicy(Qt::StrongFocus);
      }
      return false;
    }
    // A wheel sent to a widget directly (not through its window).
    if (type != QEvent::Wheel || !changesWithWheel(w)) return false;
    QAbstractScrollArea* area = pageTakingWheel(w);
    if (area == nullptr) return false;
    scrollPage(area, *static_cast<QWheelEvent*>(event));
    return true;
  }

 private:
  // The desktop's wheel reaches the window first; the control it is over is
  // found as the window would find it, before the application gives that
  // control the keyboard or the wheel.
  static bool windowWheel(QWindow* window, QEvent* event) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QWidget* root = QApplication::activePopupWidget();
    if (root == nullptr) {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == window) root = top;
      }
    }
    if (root == nullptr) return false;
    // A window an application-modal dialog blocks gets no wheel at all.
    if (QWidget* modal = QApplication::activeModalWidget();
        modal != nullptr && modal->windowModality() == Qt::ApplicationModal && root != modal &&
        !modal->isAncestorOf(root)) {
      return false;
    }
    QWidget* under = root->childAt(root->mapFromGlobal(wheel->globalPosition()).toPoint());
    if (under == nullptr) return false;
    QAbstractScrollArea* area = pageTakingWheel(controlAt(under));
    if (area == nullptr) return false;
    scrollPage(area, *wheel);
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
