/*
 * Checks the speakers panel against a scripted model and a real session: shares, the empty text,
 * the speaking dot, renaming, the viewer's limits and long names. Tests feed words through say()
 * or set the model's phase, let pending updates settle, and then read the rows through their
 * accessors. The scripted model records calls by name and argument, which is how the rename tests
 * tell a stored name from one that was dropped.
 */
#include "src/app/ui/controls/speakers_panel.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include "src/app/ui/controls/testing/controls_fixture.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/testing/long_text.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ScriptedControlsModel;
using testing::Shown;

// Words by speakers: each entry a speaker and how many words they say next.
void say(core::Session& session, const std::vector<std::pair<base::Uuid, int>>& turns) {
  // Starts one unit after the last word so that turns never overlap. From an empty session, turns
  // of 2 and 1 words give the first speaker 0 to 1.2 with words at 0 and 0.5, and the second 2.0
  // to 2.7 with a word at 2.0.
  double t = session.words().get().empty() ? 0 : session.words().get().back().end + 1;
  for (const auto& [speaker, count] : turns) {
    session.assignSpeaker(speaker, t, t + count * 0.5 + 0.2);
    std::vector<core::Session::FinalWord> words;
    for (int i = 0; i < count; ++i, t += 0.5) words.push_back({"word", t, t + 0.3});
    session.appendFinal(words);
    t += 1;
  }
}

// The view is declared last and so destroyed first, while the model that its widgets refer to is
// still alive. Showing is a separate step, which lets a test fill the session before or after the
// panel exists.
struct Panel {
  ScriptedControlsModel model;
  std::shared_ptr<core::Session> session = model.sessionValue.get();
  std::unique_ptr<Shown<SpeakersPanel>> shown;
  explicit Panel(Role role = Role::host) : model(role) { session = model.sessionValue.get(); }
  void show() { shown = std::make_unique<Shown<SpeakersPanel>>(QSize(320, 200), model); }
  SpeakersPanel& panel() { return *shown->view; }
  std::vector<std::pair<QString, QString>> rows() {
    std::vector<std::pair<QString, QString>> out;
    for (SpeakerRow* r : panel().rows()) out.emplace_back(r->accessibleName(), r->percentText());
    return out;
  }
};

TEST(SpeakersPanelTest, SharesPerPersonAndTheEmptyText) {
  Panel p;
  p.show();
  EXPECT_TRUE(p.panel().showsEmptyText());
  const auto a = p.session->newSpeaker();
  const auto b = p.session->newSpeaker();
  testing::settle();
  EXPECT_TRUE(p.panel().showsEmptyText()) << "speakers without words or names are not listed";

  say(*p.session, {{a, 2}, {b, 1}});
  testing::settle();
  EXPECT_FALSE(p.panel().showsEmptyText());
  // Two of three words are 66.7 percent, shown as 67, and one of three is 33.
  EXPECT_EQ(p.rows(), (std::vector<std::pair<QString, QString>>{{"PERSON 1", "67%"}, {"PERSON 2", "33%"}}));
  EXPECT_EQ(p.panel().rows()[0]->wordsText(), "2 words ·");

  // A name is enough to be listed, even before the first word.
  const auto c = p.session->addSpeaker(std::string("Omar"), std::nullopt);
  testing::settle();
  ASSERT_EQ(p.panel().rows().size(), 3u);
  EXPECT_EQ(p.panel().rows()[2]->accessibleName(), "Omar");
  EXPECT_EQ(p.panel().rows()[2]->percentText(), "") << "named, but no words yet";
  (void)c;
}

TEST(SpeakersPanelTest, ThreeEqualSharesRoundOnTheirOwn) {
  Panel p;
  const auto a = p.session->newSpeaker(), b = p.session->newSpeaker(), c = p.session->newSpeaker();
  say(*p.session, {{a, 1}, {b, 1}, {c, 1}});
  p.show();
  // Each share is rounded by itself, so the three add up to 99 and no row is raised to make 100.
  for (const auto& row : p.rows()) EXPECT_EQ(row.second, "33%");
}

TEST(SpeakersPanelTest, TheSpeakingDotOnlyWhileRecording) {
  Panel p;
  const auto a = p.session->newSpeaker(), b = p.session->newSpeaker();
  say(*p.session, {{a, 2}, {b, 2}});
  p.show();
  // Recording comes last, so the dot must stay off through the other phases and then turn on for
  // the second speaker, who spoke last.
  for (auto kind : {PhaseKind::ready, PhaseKind::interrupted, PhaseKind::stopped, PhaseKind::recording}) {
    p.model.phaseValue.set(Phase::of(kind));
    testing::settle();
    const bool recording = kind == PhaseKind::recording;
    EXPECT_EQ(!p.panel().rows()[1]->speakingDot()->isHidden(), recording);
    EXPECT_TRUE(p.panel().rows()[0]->speakingDot()->isHidden());
  }
}

TEST(SpeakersPanelTest, RenamingInPlaceStoresOnlyAChange) {
  Panel p;
  const auto a = p.session->newSpeaker();
  say(*p.session, {{a, 3}});
  p.show();
  SpeakerRow* row = p.panel().rows()[0];
  EXPECT_EQ(row->tagButton()->toolTip(), "Rename — every line they've said updates");
  QTest::mouseClick(row->tagButton(), Qt::LeftButton);
  EXPECT_TRUE(row->editing());
  EXPECT_EQ(row->field()->text(), "") << "the default name stays a placeholder";
  EXPECT_EQ(row->field()->placeholderText(), "PERSON 1");
  QTest::keyClick(row->field(), Qt::Key_Return);
  EXPECT_FALSE(row->editing());
  EXPECT_FALSE(p.model.called("rename()")) << "Return without typing changes nothing";

  QTest::mouseClick(row->tagButton(), Qt::LeftButton);
  QTest::keyClicks(row->field(), "Dana");
  // New words arrive while typing: the row and its draft stay.
  say(*p.session, {{a, 1}});
  testing::settle();
  // The same pointer means the row was reused. A rebuilt row would have lost both the draft and
  // the editing state.
  ASSERT_EQ(p.panel().rows()[0], row);
  EXPECT_TRUE(row->editing());
  QTest::keyClick(row->field(), Qt::Key_Return);
  // Comparing the whole list also proves that Return and the hiding of the field together stored
  // the name once.
  EXPECT_EQ(p.model.calls, std::vector<std::string>{"rename(Dana)"});
  testing::settle();
  EXPECT_EQ(p.panel().rows()[0]->accessibleName(), "Dana");

  // Spaces only clear the name again.
  QTest::mouseClick(row->tagButton(), Qt::LeftButton);
  // Three spaces differ from "Dana", so the row passes them on as typed, and the default name is
  // back after the update.
  row->field()->setText("   ");
  row->commit();
  row->commit();  // the focus loss after Return stores nothing new
  testing::settle();
  EXPECT_EQ(p.model.count("rename(   )"), 1u);
  EXPECT_EQ(p.panel().rows()[0]->accessibleName(), "PERSON 1");
}

TEST(SpeakersPanelTest, AViewerSeesTagsWithoutRenaming) {
  Panel p(Role::viewer);
  const auto a = p.session->newSpeaker();
  say(*p.session, {{a, 1}});
  p.show();
  SpeakerRow* row = p.panel().rows()[0];
  EXPECT_FALSE(row->tagButton()->isEnabled());
  EXPECT_TRUE(row->tagButton()->toolTip().isEmpty());
  // The click lands on a disabled button, and startEditing() would turn a viewer away as well.
  QTest::mouseClick(row->tagButton(), Qt::LeftButton);
  EXPECT_FALSE(row->editing());
}

// A name typed without spaces, of any length and script, stays inside the
// panel at the sidebar's narrowest: its tag ends in an ellipsis, with the
// whole name in the tooltip, and the words and share stay in sight.
TEST(SpeakersPanelTest, ALongNameStaysInsideThePanel) {
  for (const auto& text : testing::longTexts(21)) {
    SCOPED_TRACE(text.label());
    Panel p;
    // Shown before the name arrives, so the long name has to fit into a panel already laid out.
    p.show();
    const auto a = p.session->newSpeaker();
    say(*p.session, {{a, 3}});
    // Goes straight to the session, so this covers a name that changes without any editing in the
    // row.
    p.session->rename(a, text.utf8());
    testing::settleLayout();
    ASSERT_EQ(p.panel().rows().size(), 1u);
    SpeakerRow* row = p.panel().rows()[0];
    EXPECT_LE(p.shown->window->width(), 320) << "the name widened the sidebar";
    EXPECT_TRUE(testing::staysInside(row, &p.panel(), std::nullopt));
    auto* tag = testing::findView<Tag>(row);
    ASSERT_NE(tag, nullptr);
    // The tooltip carries the full name in capitals, even where the tag itself is cut short.
    EXPECT_EQ(tag->toolTip(), text.text.toUpper());
    EXPECT_FALSE(row->percentText().isEmpty());
  }
}

}  // namespace
}  // namespace corvel::ui
