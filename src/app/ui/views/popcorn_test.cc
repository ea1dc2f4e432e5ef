/*
 * Checks popcorn flights and bursts, the popping of new speaker tags, and the transcript's search
 * and playback highlights. The flight cases are plain arithmetic, while the burst case needs a
 * real window and waits for its overlay to lose its children. The transcript cases change a
 * scripted model and its session, refresh a TranscriptView and read back what it rendered. A model
 * change is checked only after the next refresh, so the order of change, refresh and check
 * matters.
 */
#include "src/app/ui/views/popcorn.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/views/testing/scripted_views_model.h"
#include "src/app/ui/views/transcript_view.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

TEST(PopcornTest, FlightsLandOnTheFloorBesideTheirStart) {
  struct Case {
    double startY, d, s;
    double duration, endX, endY;
  };
  // The end lies 1.8 times d from the start at x 100, so 50 gives 190 and -110 gives -98. It rests
  // at half of s above the floor, so 16 gives 8. Starting on or below the floor gives the same
  // 0.55 s.
  const std::vector<Case> cases{
      {1400, 50, 16, 1.55, 190, 8},   // 1400 points above the floor
      {0, -110, 13, 0.55, 100 - 198, 6.5},  // on the floor, thrown left
      {-30, 25, 19, 0.55, 145, 9.5},  // below the floor
  };
  for (const auto& c : cases) {
    const auto f = Popcorn::flight(QPointF(100, c.startY), 0, c.d, 60, c.s, 3);
    EXPECT_DOUBLE_EQ(f.duration, c.duration);
    EXPECT_DOUBLE_EQ(f.end.x(), c.endX);
    EXPECT_DOUBLE_EQ(f.end.y(), c.endY);
    EXPECT_DOUBLE_EQ(f.control.x(), 100 + c.d);
    EXPECT_DOUBLE_EQ(f.control.y(), c.startY + 120);
    EXPECT_DOUBLE_EQ(f.total(), c.duration + 1.05);
  }
}

TEST(PopcornTest, BurstsShareOneOverlayThatLetsClicksThrough) {
  QWidget window;
  window.resize(600, 400);
  auto* child = new QWidget(&window);
  child->setGeometry(100, 100, 50, 50);
  window.show();
  EXPECT_EQ(Popcorn::burst(QRectF(0, 0, 20, 20), child, true), 0);  // reduce motion
  // Asking through the child or through its window must yield one widget, or bursts from different
  // places would stack overlays.
  EXPECT_EQ(Popcorn::overlay(child), Popcorn::overlay(&window));
  // The number of kernels may differ between bursts, so twenty of them test the range and not one
  // value.
  for (int i = 0; i < 20; ++i) {
    const int n = Popcorn::burst(QRectF(0, 0, 20, 20), child, false);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 10);
  }
  QWidget* overlay = Popcorn::overlay(&window);
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
  window.resize(800, 500);
  QApplication::processEvents();
  EXPECT_EQ(overlay->geometry(), window.rect());
  EXPECT_GT(Popcorn::burstFromRecordButton(&window, false), 0);
  EXPECT_GT(Popcorn::burstFromRecordButton(false), 0);  // the only visible window
  EXPECT_EQ(Popcorn::burstFromRecordButton(true), 0);
  // Kernels fly and are gone after their flight (at most 1.55 + 1.05 s here).
  EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->children().isEmpty(); }, 10000));
}

TEST(PopcornTest, NewSpeakerTagsPopInWhileRecordingAndLandAfterwards) {
  testing::ScriptedViewsModel model;
  // Ten words at twelve per line all go to the first speaker, so there is one line and a second
  // speaker who has said nothing yet.
  testing::fillSession(model.sessionRef(), 10, 12, 2);
  TranscriptView view(model, false);
  view.resize(600, 400);
  view.show();
  view.refresh();
  model.phaseValue.set(PhaseKind::recording);
  const auto other = model.sessionRef().speakers().get()[1].id;
  core::Session& s = model.sessionRef();
  // The session's last word ends at 3.9 s, so the range 29.9 to 31 covers this word alone and
  // gives the other speaker a line of their own.
  s.appendFinal({{"new", 30, 30.2}});
  s.assignSpeaker(other, 29.9, 31);
  view.refresh();
  ASSERT_EQ(view.rendered().lines.size(), 2u);
  EXPECT_EQ(view.poppingLines(), (std::set<std::int64_t>{1}));
  const auto label = view.rendered().labels[1].range;
  QTextCursor c(view.document());
  // charFormat() describes the character before the cursor, so one past the label's start reads
  // its first character.
  c.setPosition(static_cast<int>(label.location) + 1);
  EXPECT_FALSE(c.charFormat().hasProperty(TranscriptView::tagFill));  // hidden while it pops
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.poppingLines().empty(); }, 5000));
  c.setPosition(static_cast<int>(label.location) + 1);
  EXPECT_TRUE(c.charFormat().hasProperty(TranscriptView::tagFill));
}

TEST(PopcornTest, NothingPopsWithReduceMotionOrOutsideARecording) {
  // Each pass switches off one condition only: first motion is reduced during a recording, then
  // motion is allowed but the session is stopped.
  for (bool reduce : {true, false}) {
    testing::ScriptedViewsModel model;
    testing::fillSession(model.sessionRef(), 10, 12, 2);
    TranscriptView view(model, reduce);
    view.resize(600, 400);
    view.show();
    view.refresh();
    model.phaseValue.set(reduce ? PhaseKind::recording : PhaseKind::stopped);
    core::Session& s = model.sessionRef();
    s.appendFinal({{"new", 30, 30.2}});
    s.assignSpeaker(s.speakers().get()[1].id, 29.9, 31);
    view.refresh();
    ASSERT_EQ(view.rendered().lines.size(), 2u);
    EXPECT_TRUE(view.poppingLines().empty());
    QTextCursor c(view.document());
    c.setPosition(static_cast<int>(view.rendered().labels[1].range.location) + 1);
    EXPECT_TRUE(c.charFormat().hasProperty(TranscriptView::tagFill));
  }
}

TEST(TranscriptOverlaysTest, CurrentMatchIsSolidGoldAndThePlayingWordIsUnderlinedOnlyDuringPlayback) {
  testing::ScriptedViewsModel model;
  // The sixteen default texts repeat four times in 64 words, so "podcast" stands at words 3, 19,
  // 35 and 51, and nextMatch() moves from match 0 to match 1.
  testing::fillSession(model.sessionRef(), 64);
  TranscriptView view(model, true);
  view.resize(600, 400);
  view.show();
  model.setSearchQuery("podcast");
  model.nextMatch();
  model.scrollRequestValue.set(std::nullopt);  // no find indicator in the count below
  view.refresh();
  const auto selections = view.extraSelections();
  ASSERT_EQ(selections.size(), 4);
  int solid = 0;
  for (const auto& s : selections) solid += s.format.background().color().alpha() == 255 ? 1 : 0;
  EXPECT_EQ(solid, 1);
  EXPECT_EQ(selections[1].format.background().color().alpha(), 255);
  // Recording: no playing word.
  model.phaseValue.set(PhaseKind::recording);
  // Word 9 is "we", which is no match, so its underline adds a fifth selection and doesn't fall on
  // one of the four.
  model.playheadValue.set(model.sessionRef().words().get()[9].start);
  view.refresh();
  EXPECT_EQ(view.extraSelections().size(), 4);
  model.hasPlayerAnswer = true;
  model.phaseValue.set(PhaseKind::stopped);
  view.refresh();
  const auto withWord = view.extraSelections();
  ASSERT_EQ(withWord.size(), 5);
  EXPECT_EQ(withWord.back().format.underlineStyle(), QTextCharFormat::SingleUnderline);
  const auto r = view.rendered().wordRanges[9];
  EXPECT_EQ(withWord.back().cursor.selectionStart(), r.location);
  EXPECT_EQ(withWord.back().cursor.selectionEnd(), r.end());
  // An index outside the matches leaves them all at 30 %.
  model.searchIndexValue.set(40);
  view.refresh();
  for (const auto& s : view.extraSelections()) {
    if (s.format.hasProperty(QTextFormat::BackgroundBrush)) {
      EXPECT_LT(s.format.background().color().alpha(), 255);
    }
  }
}

}  // namespace
}  // namespace corvel::ui
