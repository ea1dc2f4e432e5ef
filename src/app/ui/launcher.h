// The launcher decides at start whether this process records the show (cast)
// or follows a recording machine (view), makes the one model once a mode is
// chosen, routes the join links that reach the process, and switches mode by
// starting a new instance of the program and ending this one. The decisions
// themselves are core::LaunchChoice and core::LinkRouting; the launcher
// gathers their inputs (the settings, the Alt key at start, the model's phase)
// and carries out their outcome.
//
// One per process, owned by the application's main window; main thread only.
// The model, once made, is never replaced: a mode never changes within a
// process. Qt-free; the window wires the hooks to the desktop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/app/ui/shell_model.h"
#include "src/base/observable.h"
#include "src/core/link/launch_mode.h"

namespace corvel::base {
class SettingsStore;
}

namespace corvel::ui {

inline constexpr const char* waitForStopNote = "Recording. Open the join link again after Stop.";
// Forces the viewer role when true.
inline constexpr const char* forcedViewerKey = "corvelViewer";
// The program's name when it is the viewer-only build.
inline constexpr const char* viewerOnlyProgram = "corvel-viewer";

class Launcher final {
 public:
  struct Hooks {
    // Makes the one model for the role (called once).
    std::function<std::unique_ptr<ShellModel>(Role)> makeModel;
    // A floating note at the pointer.
    std::function<void(const std::string&)> showNote;
    // Starts a new instance of the program, then ends this one.
    std::function<void()> relaunch;
  };

  // `program`: the name the program was started under; `optionHeld`: whether
  // Alt is held at this moment. Decides the mode and, when one is decided,
  // makes the model.
  Launcher(base::SettingsStore& settings, Hooks hooks, std::string program, bool optionHeld);
  ~Launcher();

  // The viewer-only build, or the setting "corvelViewer"; read afresh each time.
  bool forcedViewer() const;

  // None until a mode opens; then the model, for the life of the process.
  const base::Observable<ShellModel*>& model() const { return model_; }
  // The join link offered to an idle recording machine.
  const base::Observable<std::optional<std::string>>& offeredLink() const { return offeredLink_; }
  void setOfferedLink(std::optional<std::string> link) { offeredLink_.set(std::move(link)); }

  // A URL the desktop opened with the program (or handed over by a second start).
  void openLink(const std::string& url);
  // The alert's "Switch to Viewer".
  void switchToViewer(const std::string& link);
  // Forgets the saved mode and relaunches, so the new instance asks again.
  void switchMode();
  // Opens a mode; only while no model exists (the landing screen's cards).
  void open(core::AppMode mode);

 private:
  bool isRecording() const;

  base::SettingsStore& settings_;
  Hooks hooks_;
  std::string program_;
  std::unique_ptr<ShellModel> owned_;
  base::Observable<ShellModel*> model_{nullptr};
  base::Observable<std::optional<std::string>> offeredLink_;
};

}  // namespace corvel::ui
