/*
 * Runs Launcher against a settings store in a scratch folder, with hooks that only record what
 * they are asked for: the roles of the models made, the notes shown and the number of relaunches.
 * A test writes its settings first and then calls start(), because by the time start() returns the
 * saved mode, a pending link and the Alt key have already been weighed. After that it feeds in
 * links or mode changes and compares the records, the offered link and the stored settings with
 * what it expects.
 */
#include "src/app/ui/launcher.h"

#include <gtest/gtest.h>

#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/base/settings_store.h"

namespace corvel::ui {
namespace {

using testing::ScriptedShellModel;

// The part after join/ is a 16-character room and p carries the digits; a viewer is expected to
// receive them split, as ABCDEFGHJKLMNPQR and 123456.
constexpr const char* kLink = "corvel://join/ABCDEFGHJKLMNPQR#p=123456";

// The folder is declared before the store that writes into it, so it is also destroyed after it.
// The hooks capture this, so a harness has to outlive the launcher it starts; the tests declare it
// first for that reason.
struct Harness {
  testing::ScratchFolder folder;
  base::SettingsStore settings{folder.path() / "settings.json"};
  std::vector<Role> made;
  std::vector<std::string> notes;
  int relaunches = 0;
  // Not owned: the launcher holds the model, so this is valid only while the launcher lives, and
  // null until a model is made.
  ScriptedShellModel* last = nullptr;

  std::unique_ptr<Launcher> start(std::string program = "corvel", bool optionHeld = false) {
    Launcher::Hooks hooks;
    hooks.makeModel = [this](Role role) {
      made.push_back(role);
      auto model = std::make_unique<ScriptedShellModel>(role);
      last = model.get();
      return model;
    };
    hooks.showNote = [this](const std::string& text) { notes.push_back(text); };
    hooks.relaunch = [this] { ++relaunches; };
    return std::make_unique<Launcher>(settings, std::move(hooks), std::move(program), optionHeld);
  }
};

// One start of the program. A launchMode of none means the key is not written at all, which is
// different from an unknown text.
struct LaunchCase {
  const char* name;
  std::optional<std::string> launchMode;
  bool pendingLink;
  bool forcedViewerSetting;
  const char* program;
  bool optionHeld;
  std::optional<Role> opens;  // none: the landing screen asks
};

// The rows fix the precedence: a pending link beats Alt, Alt beats the saved mode, and the
// viewer-only program opens a viewer even with Alt held.
TEST(LauncherTest, DecidesTheModeAtStart) {
  const LaunchCase cases[] = {
      {"no saved mode asks", std::nullopt, false, false, "corvel", false, std::nullopt},
      {"saved cast opens the recording machine", "cast", false, false, "corvel", false, Role::host},
      {"saved view opens a viewer", "view", false, false, "corvel", false, Role::viewer},
      {"Alt held asks even with a saved mode", "cast", false, false, "corvel", true, std::nullopt},
      {"a pending link wins over the saved mode", "cast", true, false, "corvel", false, Role::viewer},
      {"a pending link wins over Alt", std::nullopt, true, false, "corvel", true, Role::viewer},
      {"the viewer-only program ignores Alt", "view", false, false, "corvel-viewer", true, Role::viewer},
      {"the corvelViewer setting forces a viewer", "cast", false, true, "corvel", false, Role::viewer},
      {"an unknown saved text asks", "Rora", false, false, "corvel", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.launchMode) h.settings.set("launchMode", *c.launchMode);
    if (c.pendingLink) h.settings.set("joinLink.pending", kLink);
    if (c.forcedViewerSetting) h.settings.set("corvelViewer", true);
    auto launcher = h.start(c.program, c.optionHeld);
    if (c.opens) {
      ASSERT_NE(launcher->model().get(), nullptr);
      // Comparing the whole list checks the role and also that the factory ran just once.
      EXPECT_EQ(h.made, std::vector<Role>{*c.opens});
    } else {
      EXPECT_EQ(launcher->model().get(), nullptr);
      EXPECT_TRUE(h.made.empty());
    }
    // The launcher only looks at the pending link and the saved mode.
    EXPECT_EQ(h.settings.getString("joinLink.pending").has_value(), c.pendingLink);
    // Compared as optionals, so a missing mode must stay missing and an unknown text must stay as
    // it was stored.
    EXPECT_EQ(h.settings.getString("launchMode"), c.launchMode);
  }
}

// Alt keeps the landing screen up although "cast" is saved. The link then has to drop that saved
// mode as well as open the viewer.
TEST(LauncherTest, AJoinLinkOnTheLandingScreenOpensAViewerWithTheLinkPending) {
  Harness h;
  h.settings.set("launchMode", "cast");
  auto launcher = h.start("corvel", /*optionHeld=*/true);
  ASSERT_EQ(launcher->model().get(), nullptr);
  launcher->openLink(kLink);
  EXPECT_EQ(h.made, std::vector<Role>{Role::viewer});
  EXPECT_EQ(h.settings.getString("joinLink.pending"), kLink);
  EXPECT_FALSE(h.settings.getString("launchMode").has_value());
}

// The near misses are a web address with a full-length room, the right scheme with a room that is
// too short, an empty text and plain words. Accepting one of them would make a model or leave a
// link pending.
TEST(LauncherTest, TextThatIsNotAJoinLinkChangesNothing) {
  Harness h;
  auto launcher = h.start();
  for (const char* text : {"https://example.com/j/ABCDEFGHJKLMNPQR", "corvel://join/short", "", "not a link"}) {
    launcher->openLink(text);
  }
  EXPECT_EQ(launcher->model().get(), nullptr);
  EXPECT_FALSE(h.settings.getString("joinLink.pending").has_value());
}

TEST(LauncherTest, AViewerJoinsALinkAtOnce) {
  Harness h;
  h.settings.set("launchMode", "view");
  auto launcher = h.start();
  launcher->openLink(kLink);
  EXPECT_TRUE(h.last->called("joinByLink(ABCDEFGHJKLMNPQR,123456)"));
  EXPECT_FALSE(launcher->offeredLink().get());
  EXPECT_EQ(h.relaunches, 0);
}

TEST(LauncherTest, ARecordingMachineHoldsLinksBackWhileRecordingAndOffersThemOtherwise) {
  for (auto phase : {PhaseKind::recording, PhaseKind::interrupted}) {
    Harness h;
    h.settings.set("launchMode", "cast");
    auto launcher = h.start();
    // An earlier offer is put in place first, so the test can tell an offer left alone from one
    // that was never made.
    launcher->setOfferedLink("corvel://join/EARLIERLINKROOM1");
    h.last->phaseValue.set(phase);
    launcher->openLink(kLink);
    EXPECT_EQ(h.notes, std::vector<std::string>{waitForStopNote});
    EXPECT_EQ(launcher->offeredLink().get(), "corvel://join/EARLIERLINKROOM1");
  }
  for (auto phase : {PhaseKind::ready, PhaseKind::stopped, PhaseKind::preparing, PhaseKind::failed}) {
    Harness h;
    h.settings.set("launchMode", "cast");
    auto launcher = h.start();
    h.last->phaseValue.set(phase);
    launcher->openLink("corvel://join/EARLIERLINKROOM1");
    launcher->openLink(kLink);
    EXPECT_EQ(launcher->offeredLink().get(), kLink);  // the newer link replaces the offer
    EXPECT_TRUE(h.notes.empty());
  }
}

TEST(LauncherTest, SwitchingToViewerRelaunchesWithTheLinkPendingUnlessARecordingStarted) {
  Harness h;
  h.settings.set("launchMode", "cast");
  auto launcher = h.start();
  launcher->openLink(kLink);
  // The recording begins after the offer was made, so switchToViewer has to look at the phase
  // again itself. It withdraws the offer, shows the note and stores nothing.
  h.last->phaseValue.set(PhaseKind::recording);
  launcher->switchToViewer(kLink);
  EXPECT_FALSE(launcher->offeredLink().get());
  EXPECT_EQ(h.relaunches, 0);
  EXPECT_EQ(h.notes, std::vector<std::string>{waitForStopNote});
  EXPECT_FALSE(h.settings.getString("joinLink.pending"));

  h.last->phaseValue.set(PhaseKind::stopped);
  // The refused switch withdrew the first offer, so the link is opened again before the second
  // try.
  launcher->openLink(kLink);
  launcher->switchToViewer(kLink);
  EXPECT_EQ(h.relaunches, 1);
  EXPECT_EQ(h.settings.getString("joinLink.pending"), kLink);
  EXPECT_FALSE(h.settings.getString("launchMode"));
}

TEST(LauncherTest, TheModelIsMadeOnceAndNeverReplaced) {
  Harness h;
  auto launcher = h.start();
  launcher->open(core::AppMode::cast);
  ShellModel* first = launcher->model().get();
  launcher->open(core::AppMode::view);
  launcher->openLink(kLink);
  // The list of roles below backs up the pointer check: a second model would show there even if it
  // landed at the same address.
  EXPECT_EQ(launcher->model().get(), first);
  EXPECT_EQ(h.made, std::vector<Role>{Role::host});
}

}  // namespace
}  // namespace corvel::ui
