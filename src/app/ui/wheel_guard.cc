#include "src/app/ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

namespace corvel::ui {
namespace {

// Whether the wheel changes what the widget shows; a dial is a slider too,
// and a scroll bar does not count: it is the scrolling itself.
bool turnsWithWheel(const QWidget* w) {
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
    if (turnsWithWheel(up)) return up;
    if (qobject_cast<QAbstractScrollArea*>(up) != nullptr) return nullptr;
  }
  return nullptr;
}

constexpr const char* kChosen = "corvelChosenByPerson";

// Whether the wheel is kept from the control: it does not hold the keyboard,
// or holds it only because its window opened or came back (the first
// control of a sheet has it then), not because the person clicked or tabbed
// there.
bool keptFrom(const QWidget* control) {
  return control != nullptr && !(control->hasFocus() && control->property(kChosen).toBool());
}

bool chosenBy(Qt::FocusReason reason) {
  return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason;
}

// Hands a wheel kept from `control` to the scrolling area around it; with
// none, the wheel does nothing.
void passOn(QWidget* control, const QWheelEvent& wheel) {
  QAbstractScrollArea* area = scrollingAreaOf(control);
  if (area == nullptr) return;
  // Scrolls the area as if the wheel were over its own page.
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
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
      // The focus may land in a part of the control (a spin box's field).
      // Its own pop-up list, or another window, taking the keyboard for a
      // while leaves the choice standing.
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      if (QWidget* control = controlAt(w)) {
        if (type == QEvent::FocusIn && chosenBy(reason)) {
          control->setProperty(kChosen, true);
        } else if (type == QEvent::FocusOut && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
          control->setProperty(kChosen, false);
        }
      }
      return false;
    }
    if (type == QEvent::Polish || type == QEvent::Show || type == QEvent::ParentChange) {
      // The application hands the keyboard to a wheel-focus control under a
      // wheel before anyone sees the wheel: such a control takes it on a
      // click or Tab only. A control may change its policy after it was
      // polished as well as before, hence every occasion.
      if (turnsWithWheel(w) && w->focusPolicy() == Qt::WheelFocus) {
        w->setFocusPolicy(Qt::StrongFocus);
      }
      return false;
    }
    // A wheel sent to a widget directly (not through its window).
    if (type != QEvent::Wheel || !turnsWithWheel(w) || !keptFrom(w)) return false;
    passOn(w, *static_cast<QWheelEvent*>(event));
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
    QWidget* control = controlAt(under);
    if (!keptFrom(control)) return false;
    passOn(control, *wheel);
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
