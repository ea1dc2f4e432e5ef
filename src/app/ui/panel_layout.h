// How the main window shares its width between the transcript pane, the
// centre column (the portrait video), the sidebar and the citations column.
// A pure function of the column area's size and of whether the centre column
// shows the microphone strips (the recording machine) under the video.
#pragma once

namespace corvel::ui {

struct PanelLayout {
  double centerWidth = 0;
  double sidebarWidth = 0;
  double citationsWidth = 0;

  PanelLayout(double width, double height, bool strips);
  // What is left for the transcript pane.
  double transcriptWidth(double width) const { return width - centerWidth - sidebarWidth - citationsWidth; }
};

}  // namespace corvel::ui
