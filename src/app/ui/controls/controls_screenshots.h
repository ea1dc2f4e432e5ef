// Pictures of the operator's controls for people to look at: the toolbar in
// each phase, the mixer strips, the headphone control, a strip's menu, the
// speakers panel, the arrange-cameras sheet and the whole main window with
// everything placed, each light and dark, as PNG files.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace corvel::ui {

class ControlsViewModel;
class ShellModel;

struct ControlsScreenshotSources {
  // A model of a session in the given phase ("preparing", "ready"...).
  std::function<std::unique_ptr<ControlsViewModel>(int phase)> model;
  // The shell's model for the whole-window picture, and how the two are joined.
  std::function<std::unique_ptr<ShellModel>()> shellModel;
  std::function<void(ControlsViewModel&, ShellModel&)> join;
  std::filesystem::path scratch;
};

// Throws std::runtime_error when the folder cannot be made or a picture written.
std::vector<std::filesystem::path> writeControlsScreenshots(const std::filesystem::path& folder,
                                                            const ControlsScreenshotSources& sources);

}  // namespace corvel::ui
