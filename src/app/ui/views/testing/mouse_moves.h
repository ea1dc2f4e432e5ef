// A mouse move delivered at once to one widget, with the buttons held, for
// tests that drag: QTest's own moves go through the window system and may be
// merged or dropped on the offscreen platform.
#pragma once

#include <QPoint>
#include <Qt>

class QWidget;

namespace corvel::ui::testing {

void moveMouse(QWidget* widget, QPoint at, Qt::MouseButtons held = Qt::NoButton);

}  // namespace corvel::ui::testing
