// Small helpers the client-room views share.
#pragma once

#include <QLayout>
#include <QString>
#include <QWidget>
#include <string>

namespace corvel::ui::room_views {

inline QString q(const std::string& text) { return QString::fromStdString(text); }

// Empties `layout` and the layouts inside it. Its widgets are hidden at once
// and deleted once control is back in the event loop, since one of them may be
// the sender of the signal being handled.
inline void clear(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) w->hide(), w->deleteLater();
    if (auto* l = item->layout()) clear(l);
    delete item;
  }
}

}  // namespace corvel::ui::room_views
