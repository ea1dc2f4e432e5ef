#include "src/app/ui/app_commands.h"

#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/floating_note.h"
#include "src/app/ui/frame_rate_quips.h"
#include "src/app/ui/shortcut_keys.h"
#include "src/app/ui/shortcuts_sheet.h"
#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/testing/shell_fixture.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ShellFixture;

QMenu* fileMenu(ShellFixture& shell) { return testing::menu(shell.window->menuBar(), "File"); }

// A missing item is reported by name and counts as disabled without ending the test. The
// expectation in here therefore still fails the test where the caller expects false.
bool enabled(ShellFixture& shell, const char* menu, const char* item) {
  QAction* a = testing::item(testing::menu(shell.window->menuBar(), menu), item);
  EXPECT_NE(a, nullptr) << item;
  return a != nullptr && a->isEnabled();
}

// Every key the shortcuts sheet lists, pressed in the window, reaches the model.
TEST(AppCommandsTest, EveryShortcutOfTheSheetFiresItsCommand) {
  ShellFixture shell("cast");
  auto& model = *shell.model;
  testing::speak(*model.sessionValue.get(), 20, 0);
  model.phaseValue.set(PhaseKind::stopped);
  model.hasPlayerAnswer = true;
  // Both ends belong to the selection, so it holds words 2 to 5. The first two cases look at word
  // 3 as a sample from inside it.
  model.setSelectedWords(base::IndexRange{2, 5});

  struct Case {
    const char* row;
    std::function<bool()> reached;
  };
  // The cases run in order and build on each other: the cut must come first so that Keep has a cut
  // word to restore, and the save count goes from 1 to 2.
  const auto session = model.sessionValue.get();
  // Record and Stop belong to the record control's buttons (its own tests).
  const std::vector<Case> cases{
      {"Cut selection", [&] { return session->isCut(3) && model.count("save") == 1; }},
      {"Keep (remove cut)", [&] { return !session->isCut(3) && model.count("save") == 2; }},
      {"Stop Take", [&] { return model.called("markTake(stop)"); }},
      {"New Take", [&] { return model.called("markTake(new)"); }},
      {"Search transcript", [&] { return model.searchFocusTokenValue.get() == 1; }},
      {"Play / pause", [&] { return model.called("togglePlay"); }},
      {"Export to Word", [&] { return model.called("exportWord"); }},
  };
  // The keys come from the sheet's own rows rather than from `Keys`, so a row that shows a
  // different key from the one the window listens to fails here.
  std::map<std::string, QKeySequence> keys;
  for (const auto& group : shortcutGroups()) {
    for (const auto& row : group.rows) keys[row.label] = row.keys;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // This has to stop the test before the lookup below, because `operator[]` on a missing row
    // would insert an empty key sequence and press that.
    ASSERT_TRUE(keys.count(c.row));
    shell.press(keys[c.row]);
    EXPECT_TRUE(c.reached());
  }
  // The rows the sheet does not list but the menus carry.
  model.searchResultsValue.set({{1, 1}, {4, 4}});
  // Two results are set first because the match commands are disabled while the search has none.
  shell.press(Keys::nextMatch);
  shell.press(Keys::previousMatch);
  shell.press(Keys::darkMode);
  shell.press(Keys::keyboardShortcuts);
  EXPECT_TRUE(model.called("nextMatch"));
  EXPECT_TRUE(model.called("previousMatch"));
  EXPECT_TRUE(model.showShortcutsValue.get());
  EXPECT_TRUE(model.darkModeValue.get());
  // The key press above turned dark mode on, so it is turned off again before the test ends.
  model.setDarkMode(false);
}

TEST(AppCommandsTest, MenuCommandsReachTheModel) {
  ShellFixture shell("cast");
  auto& model = *shell.model;
  // The export rows need the stopped phase; in the other phases those items are disabled.
  model.phaseValue.set(PhaseKind::stopped);
  model.canShareToGoogleAnswer = true;
  model.canLineUpAnswer = true;
  model.canSyncFromCookAnswer = true;
  model.canImproveTranscriptAnswer = true;
  model.canUseLiveTranscriptAnswer = true;
  // Improve Transcript passes the open session's folder on, which is why its row expects this path
  // inside the recorded call.
  model.folderValue.set(std::filesystem::path("/sessions/one"));
  const std::vector<std::pair<const char*, const char*>> table{
      {"Shoot Folder…", "chooseShootFolder"},
      {"Share as Google Doc", "shareToGoogleDocs"},
      {"Export XML for Premiere Pro…", "exportXML(premiere)"},
      {"Export XML for DaVinci Resolve…", "exportXML(resolve)"},
      {"Delete All Recordings…", "deleteAllRecordings"},
      {"Line Up Cameras", "lineUpCameras"},
      {"Sync Video from Cook", "syncVideoFromCook"},
      {"Improve Transcript", "startImproving(/sessions/one)"},
      {"Use Live Transcript", "useLiveTranscript"},
  };
  for (const auto& [title, call] : table) {
    SCOPED_TRACE(title);
    // The lookup goes by the title as built, so it does not depend on what the item shows at the
    // moment.
    QAction* a = shell.window->commands()->action(title);
    ASSERT_NE(a, nullptr);
    // The answers above are plain fields, and an earlier row's command may have changed the model,
    // so the states are read again before each row.
    shell.window->commands()->refresh();
    ASSERT_TRUE(a->isEnabled());
    a->trigger();
    EXPECT_TRUE(model.called(call));
  }
  model.isLiningUpValue.set(true);
  model.canLineUpAnswer = false;
  // While a line-up runs, the command is found under its other title and stops the run instead of
  // starting one.
  QAction* lineUp = testing::item(testing::menu(shell.window->menuBar(), "Session"), "Stop Line Up");
  ASSERT_NE(lineUp, nullptr);
  EXPECT_TRUE(lineUp->isEnabled());  // even though a new line-up could not start
  lineUp->trigger();
  EXPECT_TRUE(model.called("stopLineUp"));

  shell.window->commands()->action("Arrange Cameras…")->trigger();
  EXPECT_TRUE(model.showArrangeCamerasValue.get());
  // Only the last part of the path goes into the title, so "/shoots/Ep 12" shows as "Ep 12".
  model.shootFolderValue.set(std::filesystem::path("/shoots/Ep 12"));
  EXPECT_NE(testing::item(fileMenu(shell), "Shoot Folder: Ep 12…"), nullptr);
  testing::item(fileMenu(shell), "Use Default Folder")->trigger();
  EXPECT_TRUE(model.called("setShootFolder(none)"));
  // Switching modes is not a model call: it runs the callback given to the commands, which the
  // fixture counts as a relaunch.
  testing::item(fileMenu(shell), "Switch to Viewer…")->trigger();
  EXPECT_EQ(shell.relaunches, 1);
}

TEST(AppCommandsTest, ARecordingHoldsBackWhatMayNotChange) {
  // These stay disabled both while recording and while a recording is interrupted. The two shoot
  // folder items are tested apart because an interruption frees them again.
  const char* heldWhileBusy[] = {"Video Frame Rate", "Stability Mode", "High Performance Mode", "Delete All Recordings…",
                                 "Switch to Viewer…"};
  for (auto phase : {PhaseKind::recording, PhaseKind::interrupted}) {
    ShellFixture shell("cast");
    shell.model->shootFolderValue.set(std::filesystem::path("/shoots/Ep 12"));
    shell.model->phaseValue.set(phase);
    const bool recording = phase == PhaseKind::recording;
    EXPECT_EQ(enabled(shell, "File", "Shoot Folder: Ep 12…"), !recording);
    EXPECT_EQ(enabled(shell, "File", "Use Default Folder"), !recording);
    for (const char* item : heldWhileBusy) {
      QAction* a = testing::item(fileMenu(shell), item);
      ASSERT_NE(a, nullptr) << item;
      EXPECT_FALSE(a->isEnabled()) << item;
    }
    for (const char* exportItem : {"Export to Word…", "Export XML for Premiere Pro…", "Export XML for DaVinci Resolve…"}) {
      EXPECT_FALSE(enabled(shell, "File", exportItem)) << exportItem;
    }
  }
  // Only the stopped phase exports.
  for (auto phase : {PhaseKind::preparing, PhaseKind::failed, PhaseKind::ready, PhaseKind::stopped}) {
    // A new fixture for each phase keeps one phase's state from leaking into the next.
    ShellFixture shell("cast");
    shell.model->phaseValue.set(phase);
    EXPECT_EQ(enabled(shell, "File", "Export to Word…"), phase == PhaseKind::stopped);
  }
}

TEST(AppCommandsTest, AViewersMenusAreItsOwn) {
  // The program name decides whether the viewer is forced. A forced viewer expects no way to
  // switch to the recording machine, so its list ends at "Disconnect".
  for (const char* program : {"corvel", "corvel-viewer"}) {
    ShellFixture shell("view", program);
    const bool forced = std::string(program) == "corvel-viewer";
    QStringList expected{"Sessions", "Dark Mode", "-", "Join Another Corvel…", "Disconnect"};
    if (!forced) expected << "-" << "Switch to Rora…";
    QStringList shown = testing::texts(fileMenu(shell));
    // Only the front of the menu is compared, up to the length of the expected list; items after
    // that are left out.
    shown = shown.mid(0, expected.size());
    EXPECT_EQ(shown, expected) << program;
    EXPECT_EQ(testing::menu(shell.window->menuBar(), "Session"), nullptr);
    // With a selection in place, a disabled Cut Selection comes from being a viewer and not from
    // having nothing selected.
    shell.model->setSelectedWords(base::IndexRange{0, 0});
    for (const char* item : {"Cut Selection", "Keep Selection (Remove Cut)", "Stop Take", "New Take"}) {
      EXPECT_FALSE(enabled(shell, "Mark", item)) << item;
    }
    EXPECT_TRUE(enabled(shell, "Edit", "Find in Transcript"));
    EXPECT_TRUE(enabled(shell, "Help", "Keyboard Shortcuts"));
  }
}

TEST(AppCommandsTest, DisconnectIsOfferedOnlyWhileConnected) {
  ShellFixture shell("view");
  // Reconnecting counts as connected, so a viewer can give up while the link is down. The states
  // before a connection is made offer nothing to leave.
  const std::pair<ViewerState, bool> table[] = {
      {ViewerState::connected, true},     {ViewerState::reconnecting, true},     {ViewerState::browsing, false},
      {ViewerState::connecting, false},   {ViewerState::needsCode, false},       {ViewerState::refused, false},
      {ViewerState::passcodeLineBusy, false}, {ViewerState::disconnected, false},
  };
  for (auto [state, on] : table) {
    shell.model->viewerStateValue.set(state);
    EXPECT_EQ(enabled(shell, "File", "Disconnect"), on) << static_cast<int>(state);
  }
  testing::item(fileMenu(shell), "Disconnect")->setEnabled(true);
  testing::item(fileMenu(shell), "Join Another Corvel…")->trigger();
  EXPECT_TRUE(shell.model->called("showClientRoomSetup"));
}

TEST(AppCommandsTest, KeepSelectionNeedsACutWordInsideTheSelection) {
  ShellFixture shell("cast");
  auto session = shell.model->sessionValue.get();
  testing::speak(*session, 30, 0);
  // The cut covers words 10 to 12. A selection of 5 to 9 ends just before it and leaves Keep
  // disabled, while 5 to 10 holds word 10, and one cut word is enough to enable it.
  session->markCut(base::IndexRange{10, 12});
  shell.model->setSelectedWords(base::IndexRange{5, 9});  // touches the cut, holds none of it
  EXPECT_TRUE(enabled(shell, "Mark", "Cut Selection"));
  EXPECT_FALSE(enabled(shell, "Mark", "Keep Selection (Remove Cut)"));
  shell.model->setSelectedWords(base::IndexRange{5, 10});
  EXPECT_TRUE(enabled(shell, "Mark", "Keep Selection (Remove Cut)"));
  shell.model->setSelectedWords(std::nullopt);
  EXPECT_FALSE(enabled(shell, "Mark", "Cut Selection"));
  // No search has been made, so there is no match to go to.
  EXPECT_FALSE(enabled(shell, "Edit", "Next Match"));
}

TEST(AppCommandsTest, ChoosingAFrameRateStoresItAndShowsOneOfItsQuips) {
  ShellFixture shell("cast");
  QAction* rate = testing::item(fileMenu(shell), "29.97 fps");
  ASSERT_NE(rate, nullptr);
  rate->trigger();
  EXPECT_EQ(shell.model->videoFrameRateValue.get(), core::VideoFrameRate::r29_97);
  // The note must exist before `rbegin()` is read below, since reading the last element of an
  // empty container is undefined.
  ASSERT_FALSE(FloatingNote::showing().empty());
  const auto& said = quips(core::VideoFrameRate::r29_97);
  const std::string shown = (*FloatingNote::showing().rbegin())->accessibleName().toStdString();
  // A rate can have several quips, so the test accepts whichever one was shown as long as it
  // belongs to this rate.
  EXPECT_NE(std::find(said.begin(), said.end(), shown), said.end()) << shown;
}

TEST(AppCommandsTest, InputMenusListWhatTheModelHolds) {
  ShellFixture shell("cast");
  auto& model = *shell.model;
  QMenu* open = nullptr;
  // A submenu is reached through the action that stands for it in the File menu, and its text is
  // the submenu's title.
  for (QAction* a : fileMenu(shell)->actions()) {
    if (a->text() == "Open Session") open = a->menu();
  }
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(testing::texts(open), (QStringList{"No saved sessions", "-", "Choose Session Folder…"}));
  // More sessions than the menu shows: 20 of the 25 are listed, and with the separator and "Choose
  // Session Folder…" that makes the 22 entries expected below.
  for (int i = 0; i < 25; ++i) {
    core::SessionStore::Summary s;
    s.folder = "/sessions/" + std::to_string(i);
    s.title = i == 0 ? "   " : "Episode " + std::to_string(i);
    // The dates fall as `i` rises, from 25000 down to 1000, so the newest session is number 0 and
    // menu position equals session number.
    s.createdAt = base::Date{1000.0 * (25 - i)};
    // 75 seconds reads as 1:15, and 3725 seconds (3600 + 2 × 60 + 5) as 1:02:05, so the hours
    // appear only when there are some.
    s.duration = i == 0 ? 75 : 3725;
    model.savedSessionsAnswer.push_back(s);
  }
  const QStringList listed = testing::texts(open);
  EXPECT_EQ(listed.size(), 22);
  EXPECT_TRUE(listed[0].startsWith("Untitled — ")) << listed[0].toStdString();
  EXPECT_TRUE(listed[0].endsWith(" · 1:15"));
  EXPECT_TRUE(listed[1].endsWith(" · 1:02:05"));
  open->actions()[3]->trigger();
  EXPECT_TRUE(model.called("openSession(/sessions/3)"));

  model.deviceChannelCountValue.set(2);
  QMenu* timecode = nullptr;
  for (QAction* a : fileMenu(shell)->actions()) {
    if (a->text().startsWith("Timecode Input")) timecode = a->menu();
  }
  ASSERT_NE(timecode, nullptr);
  EXPECT_EQ(testing::texts(timecode), (QStringList{"None", "In 1", "In 2"}));
  // Entry 0 is "None", so entry 2 is "In 2". The model counts channels from zero and stores 1.
  timecode->actions()[2]->trigger();
  EXPECT_EQ(model.timecodeChannelValue.get(), 1);
  // The last member being true puts a semicolon before the frames, the usual mark of drop-frame
  // timecode.
  model.liveTimecodeValue.set(core::Timecode{1, 2, 3, 4, true});
  EXPECT_EQ(timecode->title(), "Timecode Input — 01:02:03;04");
  model.liveTimecodeValue.set(std::nullopt);
  EXPECT_EQ(timecode->title(), "Timecode Input");

  model.phaseValue.set(PhaseKind::recording);
  model.canOpenSessionAnswer = false;
  // The answer was changed after the phase had already updated the menus, so without this call
  // Open Session would keep its earlier state.
  shell.window->commands()->refresh();
  EXPECT_FALSE(open->menuAction()->isEnabled());
  EXPECT_FALSE(timecode->menuAction()->isEnabled());
}

}  // namespace
}  // namespace corvel::ui
