/*
 * Drives the mark bar with mouse clicks against a scripted view model, then reads back button
 * states, texts, recorded calls and the session's cuts. The bar's tests change the model's values
 * and check the bar on the very next lines, so they also require that updates arrive at once,
 * without a turn of the event loop. The last test leaves the bar aside and measures the slate
 * icon's path.
 */
#include "src/app/ui/controls/mark_bar.h"

#include <gtest/gtest.h>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/testing/controls_fixture.h"
#include "src/app/ui/testing/recording_stand_in.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ScriptedControlsModel;
using testing::Shown;

// The model is declared before the bar that refers to it, so it is built first and destroyed last.
// The constructor's body runs with the bar already built, so the phase reaches it as a change,
// through its subscription.
struct Marks {
  ScriptedControlsModel model;
  Shown<MarkBar> shown{QSize(160, 40), model};
  Marks(PhaseKind phase, int words = 20) {
    testing::speak(*model.sessionValue.get(), words, 0);
    model.phaseValue.set(Phase::of(phase));
    testing::settle();
  }
  MarkBar& bar() { return *shown.view; }
};

TEST(MarkBarTest, WithoutASelectionOnlyTheTakeMarksOfARecordingWork) {
  Marks m(PhaseKind::recording);
  EXPECT_TRUE(m.bar().isEnabled());
  EXPECT_FALSE(m.bar().cutButton()->isEnabled());
  EXPECT_EQ(m.bar().cutButton()->iconColor(), Theme::color(ThemeColor::sage));
  EXPECT_EQ(m.bar().cutButton()->accessibleName(), "Cut");
  EXPECT_EQ(m.bar().cutButton()->toolTip(), "Cut the selection from the final edit (Ctrl+Backspace)");
  EXPECT_EQ(m.bar().stopButton()->toolTip(), "Mark that the take just stopped (Ctrl+1)");
  EXPECT_EQ(m.bar().newButton()->toolTip(), "Mark that a new take just began (Ctrl+2)");
  QTest::mouseClick(m.bar().stopButton(), Qt::LeftButton);
  QTest::mouseClick(m.bar().newButton(), Qt::LeftButton);
  EXPECT_EQ(m.model.calls, (std::vector<std::string>{"markTake(stop)", "markTake(new)"}));

  // With nothing selected, take marks need a running recording. The next test shows the stop
  // button enabled in the stopped phase once words are selected.
  for (auto kind : {PhaseKind::stopped, PhaseKind::interrupted}) {
    m.model.phaseValue.set(Phase::of(kind));
    EXPECT_FALSE(m.bar().stopButton()->isEnabled());
    EXPECT_FALSE(m.bar().newButton()->isEnabled());
  }
}

TEST(MarkBarTest, CutAndKeepActOnTheWholeSelection) {
  Marks m(PhaseKind::stopped);
  auto session = m.model.sessionValue.get();
  session->markCut(base::IndexRange{8, 12});  // reaches outside the coming selection
  m.model.selectedWordsValue.set(base::IndexRange{2, 5});
  EXPECT_TRUE(m.bar().cutButton()->isEnabled());
  EXPECT_TRUE(m.bar().stopButton()->isEnabled());
  EXPECT_EQ(m.bar().cutButton()->accessibleName(), "Cut");
  EXPECT_EQ(m.bar().stopButton()->toolTip(), "Mark where the take stopped (Ctrl+1)");
  EXPECT_EQ(m.bar().newButton()->toolTip(), "Mark where the new take begins (Ctrl+2)");
  QTest::mouseClick(m.bar().cutButton(), Qt::LeftButton);
  for (int i = 2; i <= 5; ++i) EXPECT_TRUE(session->isCut(i)) << i;
  EXPECT_EQ(m.model.count("save"), 1u);

  // One cut word among uncut ones: keep removes cutting over the selection only.
  m.model.selectedWordsValue.set(base::IndexRange{6, 9});
  EXPECT_EQ(m.bar().cutButton()->accessibleName(), "Keep (remove cut)");
  EXPECT_EQ(m.bar().cutButton()->toolTip(), "Remove the cut mark (Ctrl+Shift+Backspace)");
  QTest::mouseClick(m.bar().cutButton(), Qt::LeftButton);
  // Of the selected words only 8 and 9 were cut. They lose the cut, while 10 to 12 and the earlier
  // cut at 5 stay.
  for (int i = 6; i <= 9; ++i) EXPECT_FALSE(session->isCut(i)) << i;
  for (int i : {10, 11, 12, 5}) EXPECT_TRUE(session->isCut(i)) << i;
  EXPECT_EQ(m.model.count("save"), 2u);
  // The selection has not changed since the click, so the label can only have followed the change
  // of the session's cuts.
  EXPECT_EQ(m.bar().cutButton()->accessibleName(), "Cut");
}

TEST(MarkBarTest, WholeBarIsDisabledBeforeASessionAndOnAViewer) {
  for (auto kind : {PhaseKind::ready, PhaseKind::preparing, PhaseKind::failed}) {
    Marks m(kind);
    // The selection turns on the cut button's own flag, so the checks below show that the disabled
    // bar overrides it.
    m.model.selectedWordsValue.set(base::IndexRange{1, 2});
    EXPECT_FALSE(m.bar().isEnabled());
    EXPECT_FALSE(m.bar().cutButton()->isEnabled());
    EXPECT_EQ(m.bar().cutButton()->iconColor(), Theme::color(ThemeColor::sage));
  }
  ScriptedControlsModel viewer(Role::viewer);
  // Recording would enable the bar for the default role, so the viewer role is what disables it
  // here.
  viewer.phaseValue.set(Phase::of(PhaseKind::recording));
  Shown<MarkBar> shown(QSize(160, 40), viewer);
  EXPECT_FALSE(shown.view->isEnabled());
}

TEST(MarkBarTest, SlateScalesByTheShorterSideFromTheLeft) {
  // The shorter side, 48, sets the scale in both boxes, and the extra width of the first stays
  // empty on the right.
  const QRectF wide = slateIconPath(QRectF(0, 0, 96, 48)).boundingRect();
  const QRectF square = slateIconPath(QRectF(0, 0, 48, 48)).boundingRect();
  EXPECT_NEAR(wide.left(), square.left(), 1e-9);
  EXPECT_NEAR(wide.width(), square.width(), 1e-9);
  // In a box of 48 the path's coordinates are doubled: 3.1 becomes 6.2 and 21 becomes 42.
  EXPECT_NEAR(square.left(), 3.1 * 2, 1e-9);
  EXPECT_NEAR(square.bottom(), 21 * 2, 1e-9);
}

}  // namespace
}  // namespace corvel::ui
