// Turning the open session into files for other people: a Word document
// where the operator chooses, a Word copy in the operator's Google Drive
// folder, and an export folder for an editor (Premiere Pro or DaVinci
// Resolve) holding a copy of the recording, the reference video, a
// timeline, markers, captions and a README.
//
// The save dialogs are the views': they propose the names given here and
// hand the chosen path in. The Drive folder is a folder named in the
// settings under "googleDriveFolder", else the first Google Drive that GNOME
// Online Accounts mounted (its "My Drive" folder when it shows one); without
// either the operator is told how to set one up. Documents open, and the
// editor folder is shown, through the desktop (Desktop).
//
// Owned by the application model; main thread. The Word exports block while
// the package is written; the editor export copies and writes on its own
// serial queue and reports on the main thread (a destroyed flow drops the
// report). Failures go to the model's error message; a success of the Drive
// copy sets `alert` for the window to show, and a Word document that nothing
// could open or an editor folder that nothing could show is told as news
// (where it was written), not as an error.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/app/flows/desktop.h"
#include "src/app/flows/model_hooks.h"
#include "src/base/dispatch_queue.h"
#include "src/base/observable.h"

namespace corvel::app {

enum class Editor { premiere, resolve };

// "Premiere Pro" or "DaVinci Resolve".
std::string displayName(Editor editor);

struct ExportAlert {
  std::string message;
  std::string informativeText;
  friend bool operator==(const ExportAlert&, const ExportAlert&) = default;
};

class ExportFlow final {
 public:
  static constexpr const char* driveFolderKey = "googleDriveFolder";

  // `gvfsRoot`: where the desktop mounts online drives; none for
  // $XDG_RUNTIME_DIR/gvfs.
  ExportFlow(ModelHooks hooks, std::shared_ptr<Desktop> desktop,
             std::optional<std::filesystem::path> gvfsRoot = std::nullopt);
  ~ExportFlow();
  ExportFlow(const ExportFlow&) = delete;
  ExportFlow& operator=(const ExportFlow&) = delete;

  // The name the Word save dialog proposes, and the folder it starts in.
  std::string wordFileName() const;
  std::optional<std::filesystem::path> wordStartFolder() const { return hooks_.folder(); }
  // Writes the Word document at the chosen path and opens it.
  void exportWord(const std::filesystem::path& destination);

  bool canShareToGoogle() const;
  std::optional<std::filesystem::path> googleDriveFolder() const;
  // "<title> (<folder or creation date>)", without ".docx".
  std::string driveBaseName() const;
  void shareToGoogleDocs();

  // The folder name the editor's save dialog proposes, and its message.
  std::string editorFolderName(Editor editor) const;
  static std::string editorPanelMessage(Editor editor);
  // Before the dialog: false (with the error message set) when the session
  // is not stopped or has no recording.
  bool mayExportXML();
  // Replaces whatever is at `destination` with the export folder.
  void exportXML(Editor editor, const std::filesystem::path& destination);

  // Shown by the window while set; the window clears it.
  const base::Observable<std::optional<ExportAlert>>& alert() const { return alert_; }
  void dismissAlert() { alert_.set(std::nullopt); }

  // README.txt of an editor export.
  static std::string readme(Editor editor);

 private:
  std::string editorBaseName() const;

  ModelHooks hooks_;
  std::shared_ptr<Desktop> desktop_;
  std::filesystem::path gvfsRoot_;
  base::Observable<std::optional<ExportAlert>> alert_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  base::DispatchQueue queue_{"editor-export"};
};

}  // namespace corvel::app
