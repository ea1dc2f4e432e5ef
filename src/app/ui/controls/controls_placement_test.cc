/*
 * Runs placeControls in a real MainWindow over scripted models. The tests check which parent each
 * control lands in, that keys and the sheet's flag reach the models, and that a viewer gets fewer
 * controls. Each test builds a Window for one launch mode, acts on it, lets the events settle and
 * then reads the widget tree or the recorded calls.
 */
#include "src/app/ui/controls/controls_placement.h"

#include <gtest/gtest.h>

#include "src/app/ui/content_view.h"
#include "src/app/ui/controls/arrange_cameras_sheet.h"
#include "src/app/ui/controls/main_toolbar.h"
#include "src/app/ui/controls/mark_bar.h"
#include "src/app/ui/controls/mic_strips.h"
#include "src/app/ui/controls/speakers_panel.h"
#include "src/app/ui/controls/testing/controls_fixture.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/shortcut_keys.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/base/settings_store.h"

namespace corvel::ui {
namespace {

// Holds everything one test needs. The window refers to the settings and the controls model, so
// both are declared before it and outlive it. The shell pointer is only borrowed and is valid as
// long as the shell model handed out by makeModel.
struct Window {
  testing::ScratchFolder folder;
  base::SettingsStore settings{folder.path() / "settings.json"};
  testing::ScriptedControlsModel controls;
  testing::ScriptedShellModel* shell = nullptr;
  std::unique_ptr<MainWindow> window;
  ControlsPlacement placed;

  // "view" gives the controls model the viewer role and any other mode the host role. The same
  // mode goes into the settings before the window is built.
  explicit Window(const char* mode) : controls(std::string(mode) == "view" ? Role::viewer : Role::host) {
    settings.set("launchMode", mode);
    ShellOptions options;
    options.settings = &settings;
    options.reduceMotion = true;
    options.makeModel = [this](Role role) {
      auto made = std::make_unique<testing::ScriptedShellModel>(role);
      // Kept before ownership passes to the caller; placeViews dereferences it, so the model must
      // be made before the views are placed.
      shell = made.get();
      return made;
    };
    options.placeViews = [this](MainWindow& w, ShellModel&) {
      testing::joinStandIns(controls, *shell);
      placed = placeControls(w, controls);
    };
    window = std::make_unique<MainWindow>(options);
    window->show();
    window->activateWindow();
    testing::settle();
  }
  ~Window() {
    // Destroys the window while the models its widgets use still exist, then lets the remaining
    // events run.
    window.reset();
    testing::settle();
  }
  void press(const QKeySequence& keys) {
    // Sends only the first key combination of a sequence.
    const QKeyCombination c = keys[0];
    QTest::keyClick(window.get(), c.key(), c.keyboardModifiers());
    testing::settle();
  }
};

TEST(ControlsPlacementTest, TheRecordingMachineGetsEveryControlInItsPlace) {
  Window w("cast");
  ASSERT_NE(w.placed.toolbar, nullptr);
  EXPECT_EQ(testing::find<MainToolbar>(w.window.get()), w.placed.toolbar);
  ContentView* content = w.window->content();
  EXPECT_EQ(testing::find<MarkBar>(content)->parentWidget()->objectName(), "Mark bar");
  EXPECT_EQ(testing::find<MicStrips>(content)->parentWidget()->objectName(), "Microphone strips");
  EXPECT_EQ(testing::find<SpeakersPanel>(content)->parentWidget()->objectName(), "Speakers panel");

  // The record keys of the window reach the model through the record control.
  w.press(Keys::record);
  EXPECT_EQ(w.controls.count("startRecording"), 1u);
  // Completes the pending start, since the record control holds still while a start is under way
  // and the stop key comes next.
  w.controls.finishStart();
  testing::settle();
  w.press(Keys::stopRecording);
  EXPECT_EQ(w.controls.count("stopRecording"), 1u);
}

TEST(ControlsPlacementTest, TheSheetOpensFromTheMenuFlagAndClearsItOnClose) {
  Window w("cast");
  // Set on the shell model, not on the controls model that the sheet's presenter watches, so this
  // also tests the join between the two.
  w.shell->setShowArrangeCameras(true);  // the File menu's "Arrange Cameras…"
  testing::settle();
  auto* sheet = testing::find<ArrangeCamerasSheet>(w.window.get());
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  testing::byName<QPushButton>(sheet, "Done")->click();
  testing::settle();
  EXPECT_FALSE(w.controls.showArrangeCamerasValue.get());
  EXPECT_FALSE(w.shell->showArrangeCamerasValue.get());
  // The closed sheet is removed through deleteLater, so it is gone only after the events have
  // settled.
  EXPECT_EQ(testing::find<ArrangeCamerasSheet>(w.window.get()), nullptr);
}

TEST(ControlsPlacementTest, AViewerHasNoMarkBarStripsOrRecordKeys) {
  Window w("view");
  ContentView* content = w.window->content();
  EXPECT_EQ(testing::find<MarkBar>(content), nullptr);
  EXPECT_EQ(testing::find<MicStrips>(content), nullptr);
  // The speakers panel is placed for both roles.
  EXPECT_NE(testing::find<SpeakersPanel>(content), nullptr);
  // The same key starts a recording in the host test above.
  w.press(Keys::record);
  EXPECT_FALSE(w.controls.called("startRecording"));
}

}  // namespace
}  // namespace corvel::ui
