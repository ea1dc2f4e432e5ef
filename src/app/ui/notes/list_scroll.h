// The scrolling list of the notes views: vertical only, frameless, and
// transparent, so the panel's own ground shows behind its rows.
#pragma once

#include <QScrollArea>

namespace corvel::ui {

QScrollArea* makeListScroll(const QString& accessibleName, QWidget* content);

}  // namespace corvel::ui
