#include "src/app/ui/keyboard_path.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include "src/app/ui/theme.h"

namespace corvel::ui {
namespace {

constexpr const char* kClosesWithKeys = "corvelClosesWithKeys";
constexpr const char* kFocusShape = "corvelFocusShape";
constexpr const char* kOwnFocus = "corvelDrawsOwnFocus";
// How far the ring stands out from the control, and its width.
constexpr int kRingGap = 3;
constexpr double kRingWidth = 2.5;

// Drawn over the control's window, around the control; takes no clicks.
class FocusRing final : public QWidget {
 public:
  explicit FocusRing(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName("Focus ring");
  }

  void around(QWidget* target) {
    // A control that draws itself inside margins names the part that is the control.
    const QVariant shape = target->property(kFocusShape);
    const QRectF part = shape.isValid() ? shape.toRectF() : QRectF(target->rect());
    radius_ = shape.isValid() ? target->property("corvelFocusRadius").toDouble() + kRingGap : 6;
    const QRect box = part.toAlignedRect().translated(target->mapTo(parentWidget(), QPoint(0, 0)));
    setGeometry(box.adjusted(-kRingGap - 2, -kRingGap - 2, kRingGap + 2, kRingGap + 2));
    raise();
    show();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    const double inset = 2 + kRingWidth / 2;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A halo in the page colour under the ring keeps it visible over dark
    // grounds (the mixer strips) as well as light ones.
    p.setPen(QPen(Theme::color(ThemeColor::page), kRingWidth + 2));
    p.drawRoundedRect(ring, radius_, radius_);
    p.setPen(QPen(Theme::color(ThemeColor::deepSage), kRingWidth));
    p.drawRoundedRect(ring, radius_, radius_);
  }

 private:
  double radius_ = 6;
};

// Focus the keyboard holds without a click: Tab, a shortcut, or a window
// that opened (or came back) with a control holding it that a click never
// gives the keyboard (a card, a round button), where Space or Return would
// act on something the person cannot see. A field or a text the person
// clicked into before shows its own caret when its window comes back.
bool keyboardReason(const QWidget* w, Qt::FocusReason reason) {
  if (reason == Qt::ActiveWindowFocusReason) return !(w->focusPolicy() & Qt::ClickFocus);
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

bool closesWithKeys(const QWidget* window) {
  return window->property(kClosesWithKeys).toBool() || qobject_cast<const QDialog*>(window) != nullptr;
}

bool isCloseKey(const QKeyEvent& key) {
  const auto mods = key.modifiers() & ~Qt::KeypadModifier;
  if (key.key() == Qt::Key_Escape && mods == Qt::NoModifier) return true;
  return (key.key() == Qt::Key_W && mods == Qt::ControlModifier) || key.matches(QKeySequence::Close);
}

class KeyboardPath final : public QObject {
 public:
  using QObject::QObject;

  QWidget* ringed() const { return ring_ != nullptr && ring_->isVisible() ? target_.data() : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::FocusIn:
        focused(w, static_cast<QFocusEvent*>(event)->reason());
        return false;
      case QEvent::FocusOut:
        if (w == target_) drop();
        return false;
      case QEvent::Move:
      case QEvent::Resize:
        if (w == target_ && ring_ != nullptr) ring_->around(w);
        return false;
      case QEvent::Hide:
        if (w == target_) drop();
        return false;
      case QEvent::KeyPress:
        return keyPressed(w, *static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  void focused(QWidget* w, Qt::FocusReason reason) {
    if (w == ring_ || w->isWindow() || !keyboardReason(w, reason) || w->property(kOwnFocus).toBool()) {
      drop();
      return;
    }
    drop();
    target_ = w;
    ring_ = new FocusRing(w->window());
    ring_->around(w);
  }

  void drop() {
    target_ = nullptr;
    if (ring_ != nullptr) ring_->deleteLater();
    ring_ = nullptr;
  }

  bool keyPressed(QWidget* w, const QKeyEvent& key) {
    QWidget* window = w->window();
    if (isCloseKey(key) && closesWithKeys(window)) {
      // A dialog closes as its Cancel would (what it tells on closing is
      // told); a plain window closes.
      if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
      } else {
        window->close();
      }
      return true;
    }
    const auto mods = key.modifiers() & ~Qt::KeypadModifier;
    if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && mods == Qt::NoModifier &&
        qobject_cast<QDialog*>(window) == nullptr) {
      auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      if (button != nullptr && button->window() == window && button->isEnabled() && button->isVisible()) {
        button->animateClick();
        return true;
      }
    }
    return false;
  }

  QPointer<QWidget> target_;
  QPointer<FocusRing> ring_;
};

QPointer<KeyboardPath>& installed() {
  static QPointer<KeyboardPath> path;
  return path;
}

}  // namespace

void installKeyboardPath() {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // One per application object (a test may make more than one in turn).
  if (installed() != nullptr && installed()->parent() == app) return;
  installed() = new KeyboardPath(app);
  app->installEventFilter(installed());
}

void markClosesWithKeys(QWidget* window) { window->setProperty(kClosesWithKeys, true); }

void setDrawsOwnFocus(QWidget* control) { control->setProperty(kOwnFocus, true); }

void setFocusShape(QWidget* control, const QRectF& part, double radius) {
  control->setProperty(kFocusShape, part);
  control->setProperty("corvelFocusRadius", radius);
}

QWidget* ringedWidget() { return installed() != nullptr ? installed()->ringed() : nullptr; }

}  // namespace corvel::ui
