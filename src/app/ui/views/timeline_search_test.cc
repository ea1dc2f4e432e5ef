/*
 * Drives the timeline bar and the transcript search field against a scripted model. Each fixture
 * shows a widget bound to its own ScriptedViewsModel; a test then sets model values or sends mouse
 * and key events. Results are read from the widgets' text and visibility, and from the calls the
 * model has recorded as strings.
 */
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "src/app/ui/views/testing/mouse_moves.h"
#include "src/app/ui/views/testing/scripted_views_model.h"
#include "src/app/ui/views/timeline_bar.h"
#include "src/app/ui/views/transcript_search_field.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ScriptedViewsModel;

// The model is declared before the window, so it is destroyed after it. The bar holds a reference
// to the model and is owned by the window, so this order must stay.
struct BarFixture {
  ScriptedViewsModel model;
  QWidget window;
  TimelineBar* bar;
  BarFixture() {
    bar = new TimelineBar(model, &window);
    window.resize(1000, 70);
    bar->resize(1000, 70);
    window.show();
    QApplication::processEvents();
  }
  TimelineTrack& track() { return *bar->track(); }
  // The phase is set last, so that the refresh it starts finds the player answer and the duration
  // in place.
  void playable(double duration) {
    model.hasPlayerAnswer = true;
    model.sessionRef().setDuration(duration);
    model.phaseValue.set(PhaseKind::stopped);
  }
  // The default y of 35 lies on the progress bar, below the takes, notes and citations with their
  // hit margins, so it scrubs rather than jumps.
  void click(double x, double y = 13 + 22) {
    QTest::mouseClick(&track(), Qt::LeftButton, {}, QPoint(static_cast<int>(x), static_cast<int>(y)));
  }
};

TEST(TimelineBarTest, RecordingFaceAtTheFirstMoment) {
  BarFixture f;
  f.model.phaseValue.set(PhaseKind::recording);
  const auto scale = f.track().scale();
  EXPECT_EQ(scale.span, 3780);
  EXPECT_EQ(scale.ticks, (std::vector<double>{0, 900, 1800, 2700, 3600}));
  EXPECT_FALSE(f.bar->speedMenu()->isVisible());
  EXPECT_FALSE(f.bar->playButton()->isVisible());
  EXPECT_EQ(f.bar->timeText(), "0:00");
  f.model.clockValue.set(4000);
  // 4000 seconds are 3600 + 400, which reads 1:06:40, and the ruler has grown from 3780 to 4080 to
  // stay ahead of the clock.
  EXPECT_EQ(f.track().scale().span, 4080);
  EXPECT_EQ(f.bar->timeText(), "1:06:40");
}

TEST(TimelineBarTest, ClickingTheTrackSeeksAndDraggingLeftOrRightHoldsToTheEnds) {
  BarFixture f;
  f.playable(100);
  // Lays out the row now, so that the width read next is the one the click will meet.
  f.bar->layout()->activate();
  const double w = f.track().width();
  ASSERT_GT(w, 0);
  f.click(w / 2);
  EXPECT_EQ(f.model.calls.back(), "seek(50)");
  // Points outside the track are passed to timeAt() directly, since a mouse click cannot be aimed
  // there; they hold to 0 and to the duration.
  EXPECT_EQ(*f.track().timeAt(-40), 0);
  EXPECT_EQ(*f.track().timeAt(w + 40), 100);
  EXPECT_EQ(f.bar->timeText(), "0:50 / 1:40");
}

// A track not laid out yet, or a session of no length, seeks nowhere (never to NaN).
TEST(TimelineBarTest, SeeksOnAZeroWidthOrZeroDurationTimelineAreIgnored) {
  BarFixture f;
  f.playable(0);
  f.click(40);
  EXPECT_EQ(f.model.count("seek"), 0u);
  f.playable(100);
  // The track's own minimum of 60 points would otherwise stop the resize to zero.
  f.track().setMinimumWidth(0);
  f.track().resize(0, 70);
  EXPECT_FALSE(f.track().timeAt(0).has_value());
  EXPECT_FALSE(f.track().timeAt(10).has_value());
}

// A viewer streaming a past session sees the hover label name each target of its drag.
TEST(TimelineBarTest, DraggingAPastStreamShowsTheTargetAndSeeksEachStep) {
  BarFixture f;
  f.model.streamsPastAnswer = true;
  f.model.sessionRef().setDuration(200);
  f.model.phaseValue.set(PhaseKind::stopped);
  f.bar->layout()->activate();
  const int w = f.track().width();
  // The press seeks to about 50 of 200 seconds and the move to about 100. The release adds
  // nothing, hence two seeks.
  QTest::mousePress(&f.track(), Qt::LeftButton, {}, QPoint(w / 4, 30));
  testing::moveMouse(&f.track(), QPoint(w / 2, 30), Qt::LeftButton);
  QTest::mouseRelease(&f.track(), Qt::LeftButton, {}, QPoint(w / 2, 30));
  EXPECT_EQ(f.model.count("seek"), 2u);
  ASSERT_TRUE(f.track().hover().has_value());
  // The tolerance covers the whole-pixel position: w / 2 is an integer division and can be half a
  // pixel off.
  EXPECT_NEAR(*f.track().hover(), 100, 0.5);
  // Hovering while a recording runs shows nothing.
  f.model.phaseValue.set(PhaseKind::interrupted);
  testing::moveMouse(&f.track(), QPoint(w / 3, 30));
  EXPECT_FALSE(f.track().hover().has_value());
}

TEST(TimelineBarTest, NothingHappensBeforePlaybackIsAvailable) {
  BarFixture f;
  // The session has a length, so timeAt() could give a time; it is the availability check in
  // scrub() that must stop the seek.
  f.model.sessionRef().setDuration(100);
  f.click(300);
  EXPECT_EQ(f.model.count("seek"), 0u);
  EXPECT_FALSE(f.bar->playButton()->isEnabled());
  EXPECT_EQ(f.bar->playButton()->toolTip(), "Playback is available after recording");
}

TEST(TimelineBarTest, MarksCarryTheirTooltipsAndJumpWhenClicked) {
  BarFixture f;
  // The cut made below refers to words 2 and 3, and marks() leaves out a cut whose words do not
  // exist.
  testing::fillSession(f.model.sessionRef(), 30);
  core::Session& s = f.model.sessionRef();
  f.playable(1000);
  // Starts ten seconds before midnight, so each expected timecode has wrapped: second 20 reads
  // 00:00:10:00 and second 30 reads 00:00:20:00.
  s.setTimecode(core::TimecodeClock{86390, 25, false});
  s.addTake(core::TakeMark::Kind::stop, 125);
  const core::Note note = s.addNote("Check this", 20, std::string("Ana"), std::nullopt, base::Uuid::random());
  const core::Note cited = s.addNote("Cited", 30, std::nullopt, std::nullopt, base::Uuid::random());
  core::Citation c;
  c.id = base::Uuid::random();
  c.kind = core::Citation::Kind::verse;
  c.noteID = cited.id;
  c.time = 30;
  // Longer than the 80 characters a tooltip shows, while the click below must still pass all 100
  // to jump().
  c.excerpt = std::string(100, 'e');
  s.addCitation(c);
  s.markCut({2, 3});
  const auto marks = f.track().marks();
  ASSERT_EQ(marks.size(), 4u);  // the cited note shows only as its citation
  EXPECT_EQ(marks[0].tooltip, "Cut \u00B7 0:00");
  EXPECT_EQ(marks[1].tooltip, "Stop Take 2:05 \u00B7 TC 00:01:55:00");
  EXPECT_EQ(marks[2].tooltip, "0:20 \u00B7 TC 00:00:10:00 \u00B7 Ana \u00B7 Check this");
  EXPECT_EQ(marks[3].tooltip, "0:30 \u00B7 TC 00:00:20:00 \u00B7 Verse \u00B7 " + std::string(80, 'e'));
  f.click(marks[1].rect.center().x(), marks[1].rect.center().y());
  EXPECT_EQ(f.model.calls.back(), "seek(125)");
  f.click(marks[2].rect.center().x(), marks[2].rect.center().y());
  EXPECT_EQ(f.model.calls.back(), "jump(note:Check this)");
  f.click(marks[3].rect.center().x(), marks[3].rect.center().y());
  EXPECT_EQ(f.model.calls.back(), "jump(citation:" + std::string(100, 'e') + ",highlight)");
}

TEST(TimelineBarTest, SpeedMenuSetsTheRate) {
  BarFixture f;
  f.playable(100);
  EXPECT_TRUE(f.bar->speedMenu()->isVisible());
  f.bar->speedMenu()->menu()->actions()[1]->trigger();
  EXPECT_EQ(f.model.calls.back(), "setPlaybackRate(1.5)");
  EXPECT_EQ(f.bar->speedMenu()->text(), QString::fromUtf8("1.5×"));
}

struct SearchFixture {
  ScriptedViewsModel model;
  TranscriptSearchField field{model};
  SearchFixture() {
    // "the" is word 1 of every 16.
    testing::fillSession(model.sessionRef(), 16 * 12);
    field.resize(400, 36);
    field.show();
    // Keyboard focus needs an active window, and the tests check hasFocus().
    QApplication::setActiveWindow(&field);
    QApplication::processEvents();
  }
  // A hidden counter reads as empty text, whatever its label still holds.
  QString count() const { return field.countText()->isVisible() ? field.countText()->text() : QString(); }
};

TEST(TranscriptSearchFieldTest, ReturnShiftReturnAndEscape) {
  SearchFixture f;
  EXPECT_TRUE(f.count().isEmpty());
  EXPECT_FALSE(f.field.clearButton()->isVisible());
  QTest::keyClicks(f.field.field(), "the");
  EXPECT_EQ(f.model.searchQuery().get(), "the");
  EXPECT_EQ(f.count(), "1 of 12");
  for (int i = 0; i < 3; ++i) QTest::keyClick(f.field.field(), Qt::Key_Return);
  EXPECT_EQ(f.count(), "4 of 12");
  QTest::keyClick(f.field.field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(f.count(), "3 of 12");
  EXPECT_EQ(f.model.count("nextMatch"), 3u);  // Shift-Return never steps forward too
  f.model.searchIndexValue.set(0);
  // Stepping back from the first match, index 0, wraps to the last.
  QTest::keyClick(f.field.field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(f.count(), "12 of 12");
  f.field.field()->setFocus();
  QTest::keyClick(f.field.field(), Qt::Key_Escape);
  EXPECT_EQ(f.model.searchQuery().get(), "");
  EXPECT_TRUE(f.model.searchResults().get().empty());
  EXPECT_TRUE(f.count().isEmpty());
  EXPECT_FALSE(f.field.field()->hasFocus());
}

TEST(TranscriptSearchFieldTest, NoMatchesClearButtonAndFocusRequests) {
  SearchFixture f;
  QTest::keyClicks(f.field.field(), "zebra");
  EXPECT_EQ(f.count(), "No matches");
  QTest::mouseClick(f.field.clearButton(), Qt::LeftButton);
  EXPECT_EQ(f.model.searchQuery().get(), "");
  EXPECT_FALSE(f.field.clearButton()->isVisible());
  f.field.field()->clearFocus();
  // Two rounds show that each raised token takes the focus again, not just the first one.
  for (int i = 0; i < 2; ++i) {
    f.field.field()->clearFocus();
    f.model.searchFocusTokenValue.set(f.model.searchFocusToken().get() + 1);
    EXPECT_TRUE(f.field.field()->hasFocus());
  }
}

}  // namespace
}  // namespace corvel::ui
