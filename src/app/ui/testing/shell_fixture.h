// A main window over a scripted model, as the widget tests use it: settings
// in a scratch folder, the model made on the launcher's demand and kept here
// for the test to drive, the key store in memory.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "src/app/ui/main_window.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/base/settings_store.h"

namespace corvel::ui::testing {

struct ShellFixture {
  ScratchFolder folder;
  base::SettingsStore settings{folder.path() / "settings.json"};
  MemoryKeyVault vault;
  ScriptedShellModel* model = nullptr;
  int relaunches = 0;
  std::unique_ptr<MainWindow> window;

  // `launchMode`: the saved mode ("cast", "view") or none for the landing screen.
  explicit ShellFixture(std::optional<std::string> launchMode, std::string program = "corvel");
  ~ShellFixture();

  // Runs the posted work (deferred view swaps, timers due now).
  static void settle();
  // Presses keys with the window active.
  void press(const QKeySequence& keys);
};

}  // namespace corvel::ui::testing
