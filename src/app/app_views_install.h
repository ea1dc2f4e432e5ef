// Puts the transcript and video views, the operator's controls and the notes
// and citations panels into the main window over the application model: the
// ShellOptions hooks that make each part's adapter (AppViewsModel,
// AppControlsModel, AppNotesModel) over the model behind the shell's model.
// The toolbar's chat button opens the chat over the notes adapter's chat.
// Each adapter lives as long as the widgets that show it. A shell model
// that is not an AppShellModel gets nothing. Main thread only.
//
// dialogPrompts() gives the model its folder panels and alerts as the
// window's Qt dialogs.
#pragma once

#include <memory>

namespace corvel::ui {
struct ShellOptions;
}

namespace corvel::app {

class AppPrompts;

void installModelViews(ui::ShellOptions& options);
std::shared_ptr<AppPrompts> dialogPrompts();

}  // namespace corvel::app
