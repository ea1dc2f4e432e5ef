// Test support for the controls: a view shown in a window of its own over a
// scripted model, and the steps the tests take (running posted work, a
// display beat, keys and drags the way a user makes them).
#pragma once

#include <memory>

#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "src/app/ui/controls/display_ticker.h"
#include "src/app/ui/controls/testing/scripted_controls_model.h"
#include "src/app/ui/testing/widget_lookup.h"

namespace corvel::ui::testing {

// The first widget under `root` of a class of ours (which carry no Qt meta
// object of their own, so findChild cannot tell them apart).
template <class T>
T* find(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<T*>(w)) return t;
  }
  return nullptr;
}

inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A window holding one view of type V made over the model.
template <class V>
struct Shown {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  V* view = nullptr;

  template <class... Args>
  explicit Shown(QSize size, Args&&... args) {
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new V(std::forward<Args>(args)...);
    layout->addWidget(view);
    window->resize(size);
    window->show();
    window->activateWindow();
    settle();
  }
  ~Shown() {
    window.reset();
    settle();
  }
  // Presses keys in the window, as the user would with it in front.
  void press(const QKeySequence& keys) {
    window->activateWindow();
    const QKeyCombination c = keys[0];
    QTest::keyClick(window.get(), c.key(), c.keyboardModifiers());
    settle();
  }
};

// Drags from a point of `widget` by `by` pixels in steps, re-reading where
// the widget is after each (a dragged box moves under the pointer).
inline void drag(QWidget* widget, QPoint from, QPoint by, int steps = 4) {
  const QPoint start = widget->mapToGlobal(from);
  QTest::mousePress(widget, Qt::LeftButton, {}, from);
  for (int i = 1; i <= steps; ++i) {
    const QPoint at = start + by * i / steps;
    QMouseEvent move(QEvent::MouseMove, QPointF(widget->mapFromGlobal(at)), QPointF(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
  }
  const QPoint end = start + by;
  QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFromGlobal(end));
  settle();
}

}  // namespace corvel::ui::testing
