// What a widget really draws as text, for layout tests that must see the
// glyphs rather than the widgets' own idea of their size: the widget tree is
// rendered through a paint device of ours that writes down every run of
// glyphs, where it lands and the clip it was drawn under. A run that reaches
// past its clip is text the user cannot see.
#pragma once

#include <vector>

#include <QRectF>
#include <QString>

class QWidget;

namespace corvel::ui::testing {

struct DrawnRun {
  QString text;
  // The run's advance and height, in the coordinates of the widget rendered.
  QRectF box;
  // Where its baseline starts: runs of one line share its height.
  QPointF baseline;
  // Where the painter let it show, same coordinates; the whole widget when
  // nothing narrowed it.
  QRectF clip;
};

// Renders `widget` with its children as they are laid out now (graphics
// effects set aside, so faded rows still show their glyphs) and returns the
// runs in the order they were drawn.
std::vector<DrawnRun> drawnText(QWidget* widget);

// Every character of the runs except white space, sorted: two texts shown
// in full give the same, however they were broken into lines and runs.
QString inkOf(const std::vector<DrawnRun>& runs);
QString inkOf(const QString& text);

}  // namespace corvel::ui::testing
