/*
 * Builds a scroll area around a content widget, which it then owns, and returns it without a
 * parent for the caller to place in a layout.
 */
#include "src/app/ui/notes/list_scroll.h"

namespace corvel::ui {

QScrollArea* makeListScroll(const QString& accessibleName, QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setAccessibleName(accessibleName);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turns it on
  return scroll;
}

}  // namespace corvel::ui
