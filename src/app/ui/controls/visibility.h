// Showing and hiding a view that follows the model, whether or not it has
// been placed yet: a view without a parent is never shown as a window of its
// own; it is only marked to appear (or not) once a layout takes it.
#pragma once

#include <QWidget>

namespace corvel::ui {

inline void setShown(QWidget* w, bool shown) {
  if (!shown) {
    if (!w->isHidden() || !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->hide();
    return;
  }
  if (w->parentWidget() != nullptr) {
    if (w->isHidden()) w->show();
  } else {
    w->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
  }
}

// Takes a view out of the tree at once and deletes it once the event that
// replaced it (maybe its own click) has finished.
inline void retire(QWidget* w) {
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

}  // namespace corvel::ui
