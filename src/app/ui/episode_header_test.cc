/*
 * Drives the header through a scripted shell model and checks what it shows and what it saves. The
 * tests change the session or type into the title field, then read the facts row, the session's
 * title or the model's list of saved titles.
 */
#include "src/app/ui/episode_header.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

TEST(EpisodeHeaderTest, ShowsOnlyTheFactsTheSessionHas) {
  testing::ScriptedShellModel model;
  EpisodeHeader header(model);
  auto session = model.sessionValue.get();
  // With nothing recorded the row is the date alone, so it serves as the prefix of the later
  // expectations.
  const QString date = header.factsText();
  EXPECT_FALSE(date.contains("·"));

  // Fractions are cut off, not rounded: 59.9 stays 0:59 and 3599.5 stays 59:59. The hours part
  // appears at exactly 3600.
  const std::pair<double, const char*> durations[] = {{59.9, "0:59"}, {3599.5, "59:59"}, {3600, "1:00:00"}};
  for (auto [seconds, shown] : durations) {
    session->setDuration(seconds);
    EXPECT_EQ(header.factsText(), date + " · " + shown);
  }
  // A zero length drops out of the row together with its separator, leaving the counts right after
  // the date.
  session->setDuration(0);
  testing::speak(*session, 10, 0);
  session->markCut(base::IndexRange{1, 2});
  EXPECT_EQ(header.factsText(), date + " · 1 cut");
  session->markCut(base::IndexRange{5, 6});
  EXPECT_EQ(header.factsText(), date + " · 2 cuts");
  session->addTake(core::TakeMark::Kind::new_, 1);
  EXPECT_EQ(header.factsText(), date + " · 2 cuts");  // new takes alone are no retakes
  session->addTake(core::TakeMark::Kind::stop, 2);
  EXPECT_EQ(header.factsText(), date + " · 2 cuts · 1 retake");
  session->addTake(core::TakeMark::Kind::stop, 3);
  EXPECT_EQ(header.factsText(), date + " · 2 cuts · 2 retakes");
}

// An edited title reaches session.json even after the recording stopped, when
// nothing else would save the session again.
TEST(EpisodeHeaderTest, EveryTitleEditIsSaved) {
  testing::ScriptedShellModel model;
  model.phaseValue.set(PhaseKind::stopped);
  auto header = std::make_unique<EpisodeHeader>(model);
  header->show();
  auto* title = testing::byName<QLineEdit>(header.get(), "Episode title");
  ASSERT_TRUE(title->isEnabled());
  title->setFocus();
  // The dash means nothing was saved yet, which keeps that case apart from a saved empty title.
  const auto lastSaved = [&] { return model.savedTitles.empty() ? std::string("-") : model.savedTitles.back(); };
  QTest::keyClicks(title, "Pilot");
  EXPECT_EQ(model.sessionValue.get()->title().get(), "Pilot");
  QTRY_COMPARE_WITH_TIMEOUT(lastSaved(), std::string("Pilot"), 5000);  // after typing pauses

  QTest::keyClicks(title, " two");
  QTest::keyClick(title, Qt::Key_Return);  // editing ends: saved at once
  EXPECT_EQ(lastSaved(), "Pilot two");
  // The reset follows at once, inside the half-second typing pause, so the save seen below comes
  // from the header's destructor and not from its timer.
  QTest::keyClick(title, Qt::Key_Backspace);
  header.reset();  // the header going away still saves the last edit
  EXPECT_EQ(lastSaved(), "Pilot tw");
  EXPECT_EQ(model.sessionValue.get()->title().get(), "Pilot tw");

  // Cleared: the placeholder shows and an empty title is stored.
  EpisodeHeader again(model);
  auto* field = testing::byName<QLineEdit>(&again, "Episode title");
  // The second header took "Pilot tw" from the session when it was built, so there is text to
  // select and delete.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_EQ(model.sessionValue.get()->title().get(), "");
  EXPECT_EQ(field->placeholderText(), untitledEpisode);
}

TEST(EpisodeHeaderTest, AViewerCannotEditTheTitleAndAReplacedSessionIsFollowed) {
  testing::ScriptedShellModel viewer(Role::viewer);
  EpisodeHeader header(viewer);
  auto* title = testing::byName<QLineEdit>(&header, "Episode title");
  EXPECT_FALSE(title->isEnabled());
  auto next = std::make_shared<core::Session>();
  next->setTitle("From the host");
  viewer.sessionValue.set(next);
  EXPECT_EQ(title->text(), "From the host");
  // This rename comes after the swap, so it shows only if the header subscribed to the new
  // session's title and did not just copy it once.
  next->setTitle("Renamed");
  EXPECT_EQ(title->text(), "Renamed");
}

}  // namespace
}  // namespace corvel::ui
