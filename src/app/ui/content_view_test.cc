/*
 * Drives a whole shell window over a scripted model and checks what the content view shows in
 * answer. The tests set the model's observable values or click buttons, then read the widgets'
 * state directly, so they depend on the overlays being refreshed within the same call.
 */
#include "src/app/ui/content_view.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include "src/app/ui/empty_transcript.h"
#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/testing/shell_fixture.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ShellFixture;

// The three fixed columns take 300 + 320 + 300 = 920 of the 1340 pixels, and the transcript gets
// the remaining 420. Both modes must give the same split, although the viewer has no strips.
TEST(ContentViewTest, LaysTheColumnsOutByThePanelRule) {
  for (const char* mode : {"cast", "view"}) {
    ShellFixture shell(mode);
    shell.window->resize(1340, 900);
    ShellFixture::settle();
    const auto widths = shell.window->content()->columnWidths();
    EXPECT_EQ(widths[1], 300) << mode;
    EXPECT_EQ(widths[2], 320) << mode;
    EXPECT_EQ(widths[3], 300) << mode;
    EXPECT_EQ(widths[0], 420) << mode;
  }
}

TEST(ContentViewTest, ThePlaceholderSaysWhatWillHappenUntilTheFirstWords) {
  ShellFixture host("cast");
  auto* empty = host.window->content()->emptyTranscript();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->message(), "The transcript appears here when you start recording.");
  EXPECT_EQ(empty->symbol(), "text.bubble");
  EXPECT_FALSE(empty->offersJoin());
  host.model->phaseValue.set(PhaseKind::recording);
  EXPECT_EQ(empty->message(), "Listening…");
  EXPECT_EQ(empty->symbol(), "waveform");
  // Volatile text alone is enough to hide the placeholder; no finished word is needed.
  host.model->sessionValue.get()->setVolatile("so the");
  EXPECT_TRUE(empty->isHidden());  // gone with the first volatile text

  ShellFixture viewer("view");
  auto* join = viewer.window->content()->emptyTranscript();
  EXPECT_EQ(join->message(), "The transcript appears here when the host starts recording.");
  for (auto state : {ViewerState::browsing, ViewerState::connecting, ViewerState::reconnecting, ViewerState::needsCode,
                     ViewerState::refused, ViewerState::disconnected}) {
    viewer.model->viewerStateValue.set(state);
    EXPECT_TRUE(join->offersJoin()) << static_cast<int>(state);
  }
  testing::byName<QPushButton>(join, "Join a Corvel…")->click();
  EXPECT_TRUE(viewer.model->called("showClientRoomSetup"));
  EXPECT_FALSE(join->offersJoin());  // the setup sheet is up
  // The sheet's flag is cleared first, so that the last check depends on the connected state and
  // not on the sheet still being up.
  viewer.model->viewerShowsSetupValue.set(false);
  viewer.model->viewerStateValue.set(ViewerState::connected);
  EXPECT_FALSE(join->offersJoin());
}

// Each condition is tried alone: away from the live end without a recording, then with one. The
// click must both restore following and hide the button.
TEST(ContentViewTest, JumpToLiveShowsOnlyWhileRecordingAwayFromTheLiveEnd) {
  ShellFixture shell("cast");
  ContentView* content = shell.window->content();
  auto* jump = testing::byName<QPushButton>(content, "Jump to Live");
  content->setFollowingLive(false);
  EXPECT_TRUE(jump->isHidden());
  shell.model->phaseValue.set(PhaseKind::recording);
  EXPECT_FALSE(jump->isHidden());
  jump->click();
  EXPECT_TRUE(content->isFollowingLive());
  EXPECT_TRUE(jump->isHidden());
}

}  // namespace
}  // namespace corvel::ui
