// Pictures of the shell for people to look at (not to compare pixel by
// pixel): the landing screen, the main window during a recording, the
// settings window and the shortcuts sheet, each in the light and the dark
// appearance, written as PNG files into a folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/app/ui/content_view.h"
#include "src/app/ui/shell_model.h"

class QWidget;

namespace corvel::ui {

struct ScreenshotSources {
  // A model in the middle of a recording, as the main window shows it.
  std::function<std::unique_ptr<ShellModel>()> recordingModel;
  ApiKeyVault* vault = nullptr;
  // The views for the notes and citations places, when there are any.
  std::function<ContentPanels(ShellModel&)> makePanels;
  // Where the landing screen's settings file may be written.
  std::filesystem::path scratch;
};

// Runs the posted work, then writes the widget as `name`.png into the
// folder; returns the file. Throws std::runtime_error when it cannot be written.
std::filesystem::path saveScreenshot(QWidget* widget, const std::filesystem::path& folder, const std::string& name);

// Writes the pictures; returns the files written. Throws std::runtime_error
// when the folder cannot be made or a picture cannot be written.
std::vector<std::filesystem::path> writeScreenshots(const std::filesystem::path& folder, const ScreenshotSources& sources);

}  // namespace corvel::ui
