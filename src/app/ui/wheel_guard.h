// Keeps a mouse wheel that passes over a slider, a picker or a number field
// inside a scrolling area from changing it: the wheel scrolls the area, the
// desktop convention, unless the control holds the keyboard (a click or Tab
// put it there). Nothing is saved by accident while the operator scrolls a
// page past its controls.
//
// It holds from the first wheel event, for controls made or shown at any
// time: the desktop's wheel is caught where it reaches a window, before the
// application would hand the control under it the keyboard.
//
// One filter on the application serves every window, installed once by the
// first caller. Main thread only.
#pragma once

namespace corvel::ui {

void installWheelGuard();

}  // namespace corvel::ui
