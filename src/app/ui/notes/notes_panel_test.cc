/*
 * Drives a real panel with simulated keys against a scripted model, then checks the rows, the
 * status line and the calls the model recorded. Most tests change the session or one of the
 * model's observables directly and look at the panel straight after, relying on subscriptions that
 * redraw within the same call. Host and viewer are told apart by the role given to the fixture,
 * since storing, sending and enabling differ between them. The last test needs no panel and checks
 * the citation texts and colours as a table.
 */
#include "src/app/ui/notes/notes_panel.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/notes/citation_status.h"
#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/note_row.h"
#include "src/app/ui/notes/pending_note_row.h"
#include "src/app/ui/notes/testing/scripted_notes_model.h"

namespace corvel::ui {
namespace {

using core::Citation;

// Shows a panel of fixed size over a scripted model and lets pending events run before a test
// begins. The model is declared ahead of the panel, so it is built first and destroyed last; the
// panel and its rows hold a reference to it and may still use it while they are torn down.
struct NotesFixture {
  explicit NotesFixture(Role role = Role::host) : model(role) {
    panel = std::make_unique<NotesPanel>(model);
    panel->resize(340, 600);
    panel->show();
    QApplication::processEvents();
  }
  void type(const QString& text) { QTest::keyClicks(panel->field(), text); }
  void enter() { QTest::keyClick(panel->field(), Qt::Key_Return); }
  core::Session& session() { return *model.sessionValue.get(); }
  testing::ScriptedNotesModel model;
  std::unique_ptr<NotesPanel> panel;
};

TEST(NotesPanelTest, AnchorIsTakenAtTheFirstCharacterAndForgottenWhenEmptied) {
  NotesFixture p;
  EXPECT_TRUE(p.panel->showsHint());
  // The fraction is cut, not rounded: 65.9 seconds is 1 minute and 5.9 seconds, shown as 1:05.
  p.model.clock = 65.9;
  p.type("h");
  EXPECT_EQ(p.panel->draftAnchor(), 65.9);
  EXPECT_EQ(p.panel->statusLine(), "Linked to 1:05");
  p.model.clock = 70;
  p.type("i");
  EXPECT_EQ(p.panel->draftAnchor(), 65.9) << "further typing never moves the anchor";
  // Two characters were typed, so the second Backspace empties the field, and that is what drops
  // the anchor.
  QTest::keyClick(p.panel->field(), Qt::Key_Backspace);
  QTest::keyClick(p.panel->field(), Qt::Key_Backspace);
  EXPECT_FALSE(p.panel->draftAnchor());
  EXPECT_EQ(p.panel->statusLine(), "");
  // 3725 is 3600 + 2 * 60 + 5, so the hour appears and the minutes are padded: 1:02:05.
  p.model.clock = 3725;
  p.type("x");
  EXPECT_EQ(p.panel->statusLine(), "Linked to 1:02:05");
  p.enter();
  ASSERT_EQ(p.session().notes()->size(), 1u);
  EXPECT_EQ(p.session().notes()->front().anchorTime, 3725);
  EXPECT_TRUE(p.panel->field()->text().isEmpty());
  EXPECT_FALSE(p.panel->draftAnchor());
  EXPECT_TRUE(p.panel->field()->hasFocus());
  EXPECT_FALSE(p.panel->showsHint());
}

// Covers both ways a viewer's commit is turned down: a draft of blanks only, and a model told to
// refuse.
TEST(NotesPanelTest, RefusedCommitKeepsDraftAndAnchor) {
  NotesFixture p(Role::viewer);
  p.model.clock = 12;
  p.type("   ");
  p.enter();
  EXPECT_EQ(p.panel->field()->text(), "   ");
  EXPECT_EQ(p.panel->draftAnchor(), 12);
  p.model.refuseSubmit = true;
  // The field still holds three blanks, so this typing does not start from empty and the anchor
  // stays at 12.
  p.type("hello");
  p.enter();
  EXPECT_EQ(p.panel->field()->text(), "   hello");
  EXPECT_EQ(p.panel->draftAnchor(), 12);
}

// The counterpart of the viewer's blank draft: here the model accepts the submit but stores no
// note, so the panel clears the field and anchor as after any accepted commit.
TEST(NotesPanelTest, BlankDraftOnTheRecordingMachineEmptiesTheField) {
  NotesFixture p;
  p.type("  ");
  p.enter();
  EXPECT_TRUE(p.panel->field()->text().isEmpty());
  EXPECT_FALSE(p.panel->draftAnchor());
  EXPECT_TRUE(p.session().notes()->empty());
}

TEST(NotesPanelTest, FieldFollowsPhaseOnTheHostAndTheBlockerOnAViewer) {
  NotesFixture host;
  host.model.phaseValue.set(PhaseKind::ready);
  EXPECT_FALSE(host.panel->field()->isEnabled());
  EXPECT_EQ(host.panel->statusLine(), "");
  for (auto phase : {PhaseKind::recording, PhaseKind::interrupted, PhaseKind::stopped}) {
    host.model.phaseValue.set(phase);
    EXPECT_TRUE(host.panel->field()->isEnabled());
  }
  NotesFixture viewer(Role::viewer);
  // The answers are plain values that the panel reads only in refreshEntry(), so they are set
  // before the viewer state, whose change triggers that call. In the other order the panel would
  // still show the old answers.
  viewer.model.canAddRoomNoteAnswer = false;
  viewer.model.roomNoteBlockerAnswer = "Not connected";
  viewer.model.viewerStateValue.set(ViewerState::disconnected);
  EXPECT_FALSE(viewer.panel->field()->isEnabled());
  EXPECT_EQ(viewer.panel->statusLine(), "Not connected");
  viewer.model.roomNoteBlockerAnswer = "Reconnecting…";
  viewer.model.viewerStateValue.set(ViewerState::reconnecting);
  EXPECT_EQ(viewer.panel->statusLine(), "Reconnecting…");
}

TEST(NotesPanelTest, HostRowStoresEveryKeystrokeAndReturn) {
  NotesFixture p;
  // Goes into the session directly, past the entry field; the subscription to the notes makes the
  // row before the next line asks for it.
  const auto note = p.session().addNote("ab", 3, std::nullopt, std::nullopt, base::Uuid::random());
  NoteRow* row = p.panel->noteRow(note.id);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->field()->text(), "ab");
  row->field()->setFocus();
  // Typing has to append for the final text to be "abcde", so the cursor is put behind "ab" first.
  row->field()->moveCursor(QTextCursor::End);
  QTest::keyClicks(row->field(), "cde");
  EXPECT_EQ(p.model.count("changeNoteText"), 3u);
  QTest::keyClick(row->field(), Qt::Key_Return);
  // Three keystrokes gave three calls. Return on a host passes the text on without comparing it to
  // the note, hence a fourth call with unchanged text.
  EXPECT_EQ(p.model.count("changeNoteText"), 4u);
  EXPECT_EQ(p.session().notes()->front().text, "abcde");
  // The header is disabled without an anchor word and says why.
  EXPECT_FALSE(row->header()->isEnabled());
  EXPECT_EQ(row->header()->toolTip(), "Written before any speech was transcribed");
  auto menu = row->contextMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Delete Note");
  // Triggers the action without opening the menu, which would otherwise wait for the user in
  // exec().
  menu->actions()[0]->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(p.session().notes()->empty());
  EXPECT_EQ(p.panel->noteRow(note.id), nullptr);
}

TEST(NotesPanelTest, ViewerSendsOneEditPerDistinctTextAndOnlyForItsOwnNotes) {
  NotesFixture p(Role::viewer);
  // The viewer's own id as the note's author is what makes this one changeable; the next note has
  // no author and stays locked.
  const auto mine = p.session().addNote("mine", 3, std::string("Vi"), p.model.viewerID, base::Uuid::random());
  const auto theirs = p.session().addNote("theirs", 4, std::nullopt, std::nullopt, base::Uuid::random());
  NoteRow* row = p.panel->noteRow(mine.id);
  ASSERT_NE(row, nullptr);
  // Focus in and out without a change sends nothing.
  row->field()->setFocus();
  // Moving the focus to the entry field is how these steps leave the row, which makes it offer its
  // text for sending.
  p.panel->field()->setFocus();
  EXPECT_EQ(p.model.count("changeNoteText"), 0u);
  row->field()->setFocus();
  row->field()->moveCursor(QTextCursor::End);
  QTest::keyClicks(row->field(), "!");
  EXPECT_EQ(p.model.count("changeNoteText"), 0u) << "typing stays local on a viewer";
  QTest::keyClick(row->field(), Qt::Key_Return);
  p.panel->field()->setFocus();  // Return, then the focus goes: one request
  // Return sent "mine!" and the row remembered it, so losing the focus with the same text adds no
  // second request.
  ASSERT_EQ(p.model.edits.size(), 1u);
  EXPECT_EQ(p.model.edits[0].second, "mine!");
  // Back to the note's own text: nothing.
  row->field()->setFocus();
  QTest::keyClick(row->field(), Qt::Key_Backspace);
  p.panel->field()->setFocus();
  EXPECT_EQ(p.model.edits.size(), 1u);

  NoteRow* other = p.panel->noteRow(theirs.id);
  EXPECT_FALSE(other->field()->isEnabled());
  EXPECT_TRUE(other->contextMenu()->isEmpty());
}

TEST(NotesPanelTest, RowShowsSpeakerAuthorAndTheLastCitation) {
  NotesFixture p;
  core::Speaker ann{};
  ann.id = base::Uuid::random();
  ann.number = 1;
  ann.name = "Ann";
  // Starts from an empty session, then loads one with a single word spoken by Ann, so the note
  // added later has exactly one word it can be anchored to.
  p.session().replace(core::SessionData{});
  {
    core::SessionData d;
    d.speakers = {ann};
    core::Word w{};
    w.text = "hello";
    w.start = 1;
    w.end = 1.4;
    w.speakerID = ann.id;
    d.words = {w};
    p.session().replace(d);
  }
  // The word ends at 1.4 and the note is at 2, yet the header comes out enabled: a note made after
  // the last word is still tied to one. The author is Ben, so the header carries a tag for him
  // beside the speaker's.
  const auto note = p.session().addNote("verse", 2, std::string("Ben"), base::Uuid::random(), base::Uuid::random());
  NoteRow* row = p.panel->noteRow(note.id);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->header()->isEnabled());
  EXPECT_EQ(row->header()->toolTip(), "Show in transcript");
  QStringList tags;
  // The tags are found by accessible name, which holds the name in capitals: "Ann" is looked up as
  // "ANN".
  for (auto* w : row->header()->findChildren<QWidget*>()) tags << w->accessibleName();
  EXPECT_TRUE(tags.contains("ANN"));
  EXPECT_TRUE(tags.contains("BEN"));
  row->header()->click();
  EXPECT_EQ(p.model.calls.back(), "jumpToNote(verse)");

  // Both citations belong to the same note. The row goes through the whole list and keeps the last
  // match, so the earlier failed lookup gives way to the one still searching.
  Citation first(base::Uuid::random(), Citation::Kind::verse, note.id, 2, std::nullopt, "", Citation::Status::failed);
  Citation second(base::Uuid::random(), Citation::Kind::verse, note.id, 2, std::nullopt, "", Citation::Status::searching);
  p.session().addCitation(first);
  p.session().addCitation(second);
  ASSERT_NE(row->status(), nullptr);
  EXPECT_EQ(row->status()->shown().text, "Searching…");
  second.status = Citation::Status::found;
  second.reference = "John 3:16";
  second.translation = "TN";
  // The row picks up the new state through the citations subscription and joins reference and
  // translation with a dot.
  p.session().updateCitation(second);
  EXPECT_EQ(row->status()->shown().text, "John 3:16 · TN");
}

TEST(NotesPanelTest, PendingRowsWaitThenWarnAndGiveWayToTheNote) {
  NotesFixture p(Role::viewer);
  p.type("from the viewer");
  p.enter();
  ASSERT_EQ(p.model.pendingValue->items().size(), 1u);
  const auto item = p.model.pendingValue->items()[0];
  PendingNoteRow* row = p.panel->pendingRow(item.id);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->undelivered());
  EXPECT_EQ(row->toolTip(), "Sending to the host…");
  EXPECT_DOUBLE_EQ(row->opacity(), 0.5);
  // Undelivered notes refresh the pending rows in place, so the pointer taken above still names
  // the row on screen.
  p.model.undeliveredValue.set({item.id});
  EXPECT_TRUE(row->undelivered());
  EXPECT_DOUBLE_EQ(row->opacity(), 0.8);
  EXPECT_TRUE(row->toolTip().isEmpty());

  // Only the items of the session shown are listed.
  p.model.feedValue.set(std::string("2026-01-01 1000"));
  EXPECT_EQ(p.panel->pendingRow(item.id), nullptr);
  // The item was only filtered out, not removed, so it is listed again. Its row was dropped in
  // between, so it is fetched anew from the panel and the earlier pointer is not used again.
  p.model.feedValue.set(std::nullopt);
  ASSERT_NE(p.panel->pendingRow(item.id), nullptr);

  // The note comes back under the same id: the row is replaced by a note row.
  p.session().addNote(item.text, item.anchorTime, std::string("Vi"), p.model.viewerID, item.id);
  // The panel keeps pending rows and note rows in separate maps, so the same id must be gone from
  // one and present in the other.
  EXPECT_EQ(p.panel->pendingRow(item.id), nullptr);
  EXPECT_NE(p.panel->noteRow(item.id), nullptr);
}

TEST(NotesPanelTest, DiscardingAPendingNoteRemovesItsRowAndSendsNothing) {
  NotesFixture p(Role::viewer);
  p.type("lost");
  p.enter();
  const auto id = p.model.pendingValue->items()[0].id;
  auto menu = p.panel->pendingRow(id)->contextMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Discard Note");
  menu->actions()[0]->trigger();
  QApplication::processEvents();
  EXPECT_EQ(p.panel->pendingRow(id), nullptr);
  // That was the only row, so the list is empty and the hint comes back.
  EXPECT_TRUE(p.panel->showsHint());
  EXPECT_EQ(p.model.count("discardPendingNote"), 1u);
}

// look() works from the citation alone, so each case is compared without making a widget.
TEST(CitationStatusTest, TextAndColoursByStatus) {
  struct Case {
    Citation::Status status;
    Citation::Kind kind;
    std::optional<std::string> reference, translation;
    CitationStatus::Look look;
  };
  // A found verse with no reference has an empty text, while a found source with no reference
  // still says "Citation found". The translation is added only when there is one, and red is used
  // for a failed lookup, not for one that found nothing.
  const std::vector<Case> cases{
      {Citation::Status::searching, Citation::Kind::verse, {}, {}, {"Searching…", ThemeColor::goldText, ThemeColor::cream}},
      {Citation::Status::found, Citation::Kind::verse, "John 3:16", "ESV", {"John 3:16 · ESV", ThemeColor::inkSoft, ThemeColor::paleSage}},
      {Citation::Status::found, Citation::Kind::verse, "John 3:16", {}, {"John 3:16", ThemeColor::inkSoft, ThemeColor::paleSage}},
      {Citation::Status::found, Citation::Kind::verse, {}, {}, {"", ThemeColor::inkSoft, ThemeColor::paleSage}},
      {Citation::Status::found, Citation::Kind::source, {}, {}, {"Citation found", ThemeColor::inkSoft, ThemeColor::paleSage}},
      {Citation::Status::notFound, Citation::Kind::source, {}, {}, {"No source found", ThemeColor::inkSoft, ThemeColor::paleSage}},
      {Citation::Status::notFound, Citation::Kind::verse, {}, {}, {"No verse found", ThemeColor::inkSoft, ThemeColor::paleSage}},
      {Citation::Status::failed, Citation::Kind::source, {}, {}, {"Lookup failed", ThemeColor::red, ThemeColor::paleSage}},
  };
  for (const auto& c : cases) {
    Citation citation(base::Uuid::random(), c.kind, base::Uuid::random(), 0, std::nullopt, "", c.status);
    citation.reference = c.reference;
    citation.translation = c.translation;
    // The expected text is added to the message to tell which case failed, as all of them share
    // this line.
    EXPECT_EQ(CitationStatus::look(citation), c.look) << c.look.text;
  }
}

}  // namespace
}  // namespace corvel::ui
