// The keyboard's way through every window, in one place for all of them:
//
// - Wherever Tab (or Shift-Tab) puts the keyboard, a ring drawn around that
//   control shows it, also on controls that paint themselves (cards, round
//   buttons, switches) and so draw no focus of their own. A click that gives a
//   control the keyboard draws no ring, as on every desktop.
// - Return acts on the button that holds the keyboard, as Space does, outside
//   dialogs (a dialog's Return belongs to its default button).
// - Escape and Ctrl+W close the Settings window and any dialog or sheet; a
//   dialog closes as its Cancel would, so whatever the closing tells the
//   model is told.
//
// Windows that close by those keys besides dialogs say so with
// markClosesWithKeys(). One filter on the application, installed once by the
// first caller. Main thread only.
#pragma once

class QRectF;
class QWidget;

namespace corvel::ui {

void installKeyboardPath();

// Escape and Ctrl+W close `window` (a plain window such as Settings).
void markClosesWithKeys(QWidget* window);

// The ring goes round `part` of the control (its own coordinates, corners
// of `radius`) instead of its whole rectangle: for a control drawn inside
// margins of its own.
void setFocusShape(QWidget* control, const QRectF& part, double radius);

// The control shows the keyboard on its own (a field in a frame that lights
// up): no ring is drawn round it.
void setDrawsOwnFocus(QWidget* control);

// The control the ring is drawn around now, if any (for tests).
QWidget* ringedWidget();

}  // namespace corvel::ui
