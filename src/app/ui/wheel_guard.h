// Keeps a mouse wheel that passes over a slider, a picker, a dial or a number
// field from changing it unless the person chose that control: it holds the
// keyboard (a click or Tab put it there). Otherwise the wheel scrolls the
// scrolling area around the control, the desktop convention, or does nothing
// when there is none. Nothing is changed, or saved, by a wheel that was only
// passing by: over a mixer strip's pop-up, a sheet or a page of Settings.
//
// It holds in every window and pop-up, from the first wheel event, for
// controls made or shown at any time: the desktop's wheel is caught where it
// reaches a window, before the application would hand the control under it
// the keyboard.
//
// One filter on the application serves every window, installed once by the
// first caller. Main thread only.
#pragma once

namespace corvel::ui {

void installWheelGuard();

}  // namespace corvel::ui
