// Puts the client room's views into the main window over the shell's room:
// on the recording machine the badge with the room list in the toolbar's
// "Client room badge" place and the join sheet while a viewer asks to join;
// on a viewer the viewer controls (back to live, sound, sessions, status
// pill) in the toolbar's "Viewer control" place, the host's sessions in the
// menu bar's File > Sessions, the join setup sheet and the notice alert. It also gives the room the shell's pasteboard and
// floating note, and a viewer says goodbye to its host when the
// application quits. Call after the toolbar is placed. Main thread only.
#pragma once

namespace corvel::ui {
class MainWindow;
}

namespace corvel::app {

class AppShellModel;

void placeRoomViews(ui::MainWindow& window, AppShellModel& shell);

}  // namespace corvel::app
