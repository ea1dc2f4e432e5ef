// The modal panels and alerts of the application model, and the answers a
// user gives them. The model asks on the main thread and waits for the
// answer; nothing here touches the disk or the window system.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvel::app {

// The modal panels and alerts the model shows. The Qt shell answers with real
// dialogs; tests script the answers; the default answers as a user who
// cancels every panel and picks the last button of every alert.
class AppPrompts {
 public:
  struct FolderPanel {
    std::string prompt;
    std::string message;
    std::optional<std::filesystem::path> directory;  // where the panel opens
    bool canCreateFolders = false;
    // A text field under the panel ("Shoot name:"), with its first text.
    std::optional<std::string> nameLabel;
    std::string name;
  };
  struct FolderAnswer {
    std::filesystem::path folder;
    std::string name;  // the text field's text
  };
  struct SavePanel {
    std::string message;
    std::string name;  // the name proposed
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> fileType;  // the one extension accepted ("docx")
    bool canCreateFolders = false;
  };
  struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;  // the first is the default
    bool warning = false;
    // A question asked only while its cause lasts: once this turns false
    // the question is taken away unanswered and alert() gives `withdrawn`.
    // Read on the main thread while the question is up.
    std::function<bool()> stillAsked = nullptr;
  };
  // What alert() gives for a question taken away with its cause.
  static constexpr int withdrawn = -1;

  virtual ~AppPrompts() = default;
  virtual std::optional<FolderAnswer> chooseFolder(const FolderPanel& panel);
  // The path chosen in a save panel; none when cancelled.
  virtual std::optional<std::filesystem::path> chooseSaveLocation(const SavePanel& panel);
  // The index of the button pressed.
  virtual int alert(const Alert& alert);
};

}  // namespace corvel::app
