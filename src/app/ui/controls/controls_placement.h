// Puts the operator's controls into the shell's main window: the toolbar at
// the top, the mark bar beside the transcript search field and the mixer
// strips below the video (both on the recording machine only), the speakers
// panel at the top of the sidebar, and the arrange-cameras sheet over the
// window while the model asks for it. The window keeps what is placed; the
// model must outlive the window's content.
//
// Main thread only.
#pragma once

#include <functional>

namespace corvel::ui {

class ControlsViewModel;
class MainToolbar;
class MainWindow;

struct ControlsPlacement {
  MainToolbar* toolbar = nullptr;
};

// `burst` fires the popcorn burst over the window when a recording starts or stops.
ControlsPlacement placeControls(MainWindow& window, ControlsViewModel& model, std::function<void()> burst = {});

}  // namespace corvel::ui
