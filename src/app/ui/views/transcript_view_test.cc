/*
 * Drives a real TranscriptView with synthetic mouse events, text cursors and menu actions, and
 * checks what reaches the model. The scripted model holds a real session and logs calls such as
 * seek or rename as strings, so a test changes the session or phase, calls refresh(), acts on the
 * view, then reads the log or the session. Click points come from the ranges the view last
 * rendered, so refresh() has to come after a change and before a point is computed. The explicit
 * refresh() also spares the tests from waiting for the view's own deferred update.
 */
#include "src/app/ui/views/transcript_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/testing/long_text.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/app/ui/views/testing/mouse_moves.h"
#include "src/app/ui/views/testing/scripted_views_model.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ScriptedViewsModel;

// Runs several passes because handling one event can post another: the view defers its refresh to
// a later turn of the event loop, and layout and paint events can follow from that.
void settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// The view keeps a reference to the model, so the model is declared first: members are destroyed
// in reverse order, and the view goes while its model still exists.
struct TranscriptFixture {
  ScriptedViewsModel model;
  std::unique_ptr<TranscriptView> view;

  // The session is filled before the view exists, so the first render already has all the words.
  // The tests count on the split into speakers this gives: word 1 belongs to PERSON 1, word 14 to
  // PERSON 2, and labels[1] is PERSON 2's tag. Showing and settling the view gives it a real
  // layout, without which the word rectangles would mean nothing.
  explicit TranscriptFixture(int words = 40, Role role = Role::host) : model(role) {
    testing::fillSession(model.sessionRef(), words, 12, 2);
    view = std::make_unique<TranscriptView>(model, true);
    view->resize(700, 500);
    view->show();
    settle();
    view->refresh();
  }
  core::Session& session() { return model.sessionRef(); }
  // Returns a viewport point, so it holds only for the current scroll position and layout. The
  // index is not checked: the word must already be rendered.
  QPoint centreOf(std::int64_t word) {
    const auto r = view->rendered().wordRanges[static_cast<std::size_t>(word)];
    // The middle of the word's first character: safe for right-to-left text too.
    return view->rectFor({r.location, std::min<std::int64_t>(r.length, 1)}).center() + QPoint(2, 0);
  }
  // Puts the model in the state in which a click on a word seeks; in the recording phase the same
  // click does nothing.
  void playable() {
    model.phaseValue.set(PhaseKind::stopped);
    model.hasPlayerAnswer = true;
    view->refresh();
  }
  // toPlainText() turns paragraph breaks into newlines, which is what the renderer writes, so this
  // can be compared directly with renderedText().
  std::string documentText() const { return view->document()->toPlainText().toStdString(); }
  // Holds the final words only; volatile text is in the document but not in the rendered text, so
  // the two strings differ while there is any.
  std::string renderedText() const {
    const auto& t = view->rendered().text;
    return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size())).toStdString();
  }
};

// Emoji (two and three UTF-16 units), Japanese and Arabic words among Latin ones.
TEST(TranscriptViewTest, ClickOnAWordSeeksToItsStartWhateverItsScript) {
  TranscriptFixture f;
  f.playable();
  const auto& words = f.session().words().get();
  for (std::int64_t i : {0, 2, 3, 5, 12, 15, 17}) {
    SCOPED_TRACE(words[static_cast<std::size_t>(i)].text);
    const auto at = f.view->characterIndex(f.centreOf(i));
    ASSERT_TRUE(at.has_value());
    const auto r = f.view->rendered().wordRanges[static_cast<std::size_t>(i)];
    EXPECT_GE(*at, r.location);
    EXPECT_LT(*at, r.end());
    f.model.calls.clear();
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.centreOf(i));
    // The playhead starts at 0, so a click on a word that starts there changes nothing and no call
    // is logged to compare.
    if (words[static_cast<std::size_t>(i)].start == 0) continue;  // already there
    char expected[64];
    std::snprintf(expected, sizeof expected, "seek(%g)", words[static_cast<std::size_t>(i)].start);
    EXPECT_EQ(f.model.calls, std::vector<std::string>{expected});
  }
  // A second click on the same word does not seek again.
  f.model.calls.clear();
  // Word 17 was the last one clicked in the loop, so the playhead already stands at its start.
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.centreOf(17));
  EXPECT_TRUE(f.model.calls.empty());
}

TEST(TranscriptViewTest, ClicksSeekNothingWhileRecordingOrOnTags) {
  TranscriptFixture f;
  f.model.phaseValue.set(PhaseKind::recording);
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.centreOf(3));
  EXPECT_EQ(f.model.count("seek"), 0u);
  f.playable();
  std::optional<core::Speaker> asked;
  // Stands in for the modal dialog, which would otherwise block the click until someone closed it.
  // It also records which speaker the view asked about.
  f.view->renamePrompt = [&](const std::optional<core::Speaker>& s) -> std::optional<std::string> {
    asked = s;
    return std::string("Alice");
  };
  const auto label = f.view->rendered().labels[1].range;
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.view->rectFor({label.location, 1}).center() + QPoint(2, 0));
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(f.model.count("seek"), 0u);
  EXPECT_EQ(f.model.count("rename(PERSON 2,Alice)"), 1u);
}

// Tag and word clicks are both tried on the same playable viewer: the tag must give neither a
// prompt nor a seek, the word exactly one seek.
TEST(TranscriptViewTest, ViewerClicksSeekButNeverRenameOrShowAMenu) {
  TranscriptFixture f(40, Role::viewer);
  f.playable();
  bool asked = false;
  f.view->renamePrompt = [&](const auto&) -> std::optional<std::string> {
    asked = true;
    return std::nullopt;
  };
  const auto label = f.view->rendered().labels[1].range;
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.view->rectFor({label.location, 1}).center() + QPoint(2, 0));
  EXPECT_FALSE(asked);
  EXPECT_EQ(f.model.count("seek"), 0u);
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.centreOf(14));
  EXPECT_EQ(f.model.count("seek"), 1u);
  EXPECT_EQ(f.view->menuAt(f.centreOf(14)), nullptr);
}

TEST(TranscriptViewTest, SelectionBecomesTheModelsWordRange) {
  TranscriptFixture f;
  const auto& ranges = f.view->rendered().wordRanges;
  struct Case {
    std::int64_t from, to;  // text offsets
    std::optional<base::IndexRange> words;
  };
  // Word ranges include both ends, so text from the start of word 2 to the end of word 5 gives {2,
  // 5}. A selection that covers only part of a word counts the whole word, and one that touches no
  // word clears the model's selection.
  const std::vector<Case> cases{
      {ranges[2].location, ranges[5].end(), base::IndexRange{2, 5}},              // emoji to Japanese
      {ranges[12].location + 1, ranges[12].location + 2, base::IndexRange{12, 12}},  // inside the Arabic word
      {ranges[15].location, ranges[15].end(), base::IndexRange{15, 15}},          // emoji with a skin tone
      {ranges[3].end(), ranges[4].location, std::nullopt},                        // the space between two words
  };
  for (const auto& c : cases) {
    QTextCursor cursor(f.view->document());
    cursor.setPosition(static_cast<int>(c.from));
    // KeepAnchor leaves the anchor at c.from and moves only the position, which makes a selection;
    // handing the cursor to the view then reports it as a user's selection would be.
    cursor.setPosition(static_cast<int>(c.to), QTextCursor::KeepAnchor);
    f.view->setTextCursor(cursor);
    EXPECT_EQ(f.model.selectedWords().get(), c.words) << c.from << "-" << c.to;
  }
}

TEST(TranscriptViewTest, NewWordsAreAppendedWithoutRenderingTheWholeText) {
  TranscriptFixture f(200);
  const int full = f.view->fullRenders();
  f.session().setVolatile("and then");
  f.view->refresh();
  // The view puts the space between the last final word and the volatile text; it is not in the
  // rendered text.
  EXPECT_EQ(f.documentText(), f.renderedText() + " and then");
  f.session().appendFinal({{"and", 90, 90.2}, {"then", 90.3, 90.5}});
  f.view->refresh();
  EXPECT_EQ(f.view->fullRenders(), full);
  EXPECT_GE(f.view->partialEdits(), 1);
  EXPECT_EQ(f.documentText(), f.renderedText());
  // The incrementally updated result must equal a render from scratch, ranges and labels included,
  // or later clicks would land on the wrong words.
  EXPECT_EQ(f.view->rendered(), core::TranscriptRenderer::render(f.session().snapshot()));
  // A counted edit renders the whole text again.
  f.session().markCut({3, 4});
  f.view->refresh();
  EXPECT_EQ(f.view->fullRenders(), full + 1);
  EXPECT_EQ(f.documentText(), f.renderedText());
}

// Starts from an empty session, which the fixture cannot give: the separating space belongs only
// after final words.
TEST(TranscriptViewTest, VolatileTextOnAnEmptyTranscriptHasNoLeadingSpace) {
  ScriptedViewsModel model;
  TranscriptView view(model, true);
  view.refresh();
  EXPECT_TRUE(view.document()->toPlainText().isEmpty());
  model.sessionRef().setVolatile("hello");
  view.refresh();
  EXPECT_EQ(view.document()->toPlainText(), "hello");
}

TEST(TranscriptViewTest, ContextMenuOffersTheSelectionWordAndLineCommands) {
  TranscriptFixture f;
  f.session().addNote("A note", 1.0, std::nullopt, std::nullopt, base::Uuid::random());
  f.view->refresh();
  // The selection (2 to 4) and the clicked word (14) lie apart on purpose: the cut and highlight
  // commands must use the selection, the take and speaker commands the clicked word and its line.
  f.model.setSelectedWords(base::IndexRange{2, 4});
  std::unique_ptr<QMenu> menu(f.view->menuAt(f.centreOf(14)));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(testing::texts(menu.get()),
            (QStringList{"Cut Selection", "Use Selection as Note Highlight", "-", "Stop Take Before This Word",
                         "New Take Before This Word", "-", QString::fromUtf8("Rename PERSON 2…"),
                         "Change Speaker of This Line", "Merge PERSON 2 Into"}));
  testing::item(menu.get(), "Stop Take Before This Word")->trigger();
  EXPECT_TRUE(f.model.called("markTake(stop,14)"));
  testing::item(menu.get(), "Cut Selection")->trigger();
  EXPECT_TRUE(f.session().isCut(3));
  // Exactly one save by now: the cut saves, while the take command before it went to the model as
  // a call of its own.
  EXPECT_EQ(f.model.count("save"), 1u);
  ASSERT_NE(testing::item(menu.get(), "0:01  A note"), nullptr);
  testing::item(menu.get(), "0:01  A note")->trigger();
  ASSERT_TRUE(f.session().notes().get()[0].context.has_value());
  EXPECT_EQ(*f.session().notes().get()[0].context, (base::IndexRange{2, 4}));

  // Now a cut lies in the selection: keep is offered and undoes it.
  f.view->refresh();
  // A menu reflects the state at the time it was built, so a new one is needed to see the entry
  // for removing the cut.
  std::unique_ptr<QMenu> again(f.view->menuAt(f.centreOf(14)));
  ASSERT_NE(testing::item(again.get(), "Keep (Remove Cut)"), nullptr);
  testing::item(again.get(), "Keep (Remove Cut)")->trigger();
  EXPECT_FALSE(f.session().isCut(3));
  // The line's speaker moves to the other speaker, or a new one.
  testing::item(again.get(), "PERSON 1")->trigger();
  EXPECT_TRUE(f.model.called("changeSpeaker(1,PERSON 1)"));
}

TEST(TranscriptViewTest, ContextMenuOnATakeTagOffersItsRemovalAndMergesSpeakers) {
  TranscriptFixture f;
  f.session().addTake(core::TakeMark::Kind::stop, f.session().words().get()[6].start);
  f.view->refresh();
  ASSERT_EQ(f.view->rendered().takes.size(), 1u);
  const auto tag = f.view->rendered().takes[0].range;
  std::unique_ptr<QMenu> menu(f.view->menuAt(f.view->rectFor({tag.location + 2, 1}).center()));
  ASSERT_NE(menu, nullptr);
  const QStringList texts = testing::texts(menu.get());
  EXPECT_EQ(texts.first(), "Remove Stop Take");
  EXPECT_FALSE(texts.contains("Stop Take Before This Word"));
  testing::item(menu.get(), "Remove Stop Take")->trigger();
  EXPECT_TRUE(f.session().takes().get().empty());
  // Merging PERSON 1 into PERSON 2 leaves one speaker with words.
  std::unique_ptr<QMenu> line(f.view->menuAt(f.centreOf(1)));
  // The submenu belongs to the line menu, so this pointer is good only while that menu lives.
  QMenu* merge = nullptr;
  for (QAction* a : line->actions()) {
    if (a->text() == "Merge PERSON 1 Into") merge = a->menu();
  }
  ASSERT_NE(merge, nullptr);
  merge->actions().first()->trigger();
  EXPECT_EQ(f.session().activeSpeakers().size(), 1u);
  f.view->refresh();
  std::unique_ptr<QMenu> single(f.view->menuAt(f.centreOf(1)));
  // After the merge word 1 belongs to PERSON 2, so this is the title the entry would carry; with
  // no other active speaker to merge into, it must be absent.
  EXPECT_FALSE(testing::texts(single.get()).contains("Merge PERSON 2 Into"));
}

TEST(TranscriptViewTest, NoteEntriesAreTheSixNearestWithLongTextsShortened) {
  TranscriptFixture f;
  for (int i = 0; i < 8; ++i) {
    // The first two texts sit on either side of the length limit: 41 characters become 40 and an
    // ellipsis, while 40 stay whole. Their times, 0 and 2 seconds, keep them among the six nearest
    // to a selection at the start.
    const std::string text = i == 0 ? std::string(41, 'x') : (i == 1 ? std::string(40, 'y') : "note " + std::to_string(i));
    f.session().addNote(text, i * 2.0, std::nullopt, std::nullopt, base::Uuid::random());
  }
  f.view->refresh();
  f.model.setSelectedWords(base::IndexRange{0, 1});
  std::unique_ptr<QMenu> menu(f.view->menuAt(f.centreOf(1)));
  QMenu* notes = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == "Use Selection as Note Highlight") notes = a->menu();
  }
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->actions().size(), 6);
  const QStringList texts = testing::texts(notes);
  EXPECT_TRUE(texts.contains("0:00  " + QString(40, 'x') + QString::fromUtf8("…")));
  EXPECT_TRUE(texts.contains("0:02  " + QString(40, 'y')));
}

TEST(TranscriptViewTest, ScrollRequestsAreServedOncePerToken) {
  // Enough words to make the text much taller than the view, so that the place of word 5 and the
  // end are different scroll positions.
  TranscriptFixture f(600);
  QScrollBar* bar = f.view->verticalScrollBar();
  const ScrollRequest request{5, base::Uuid::random()};
  f.model.scrollRequestValue.set(request);
  f.view->refresh();
  // Serving a request ends live following; otherwise the view would be pulled back to the end.
  EXPECT_FALSE(f.view->followLive());
  const int top = bar->value();
  bar->setValue(bar->maximum());
  f.view->refresh();
  EXPECT_EQ(bar->value(), bar->maximum());  // the same token scrolls no more
  // The same word under a new token is a new request, so it scrolls again and lands where the
  // first one did.
  f.model.scrollRequestValue.set(ScrollRequest{5, base::Uuid::random()});
  f.view->refresh();
  EXPECT_EQ(bar->value(), top);
}

}  // namespace
}  // namespace corvel::ui

namespace corvel::ui {
namespace {

TEST(TranscriptViewTest, AViewerScrubsByDraggingAcrossTheWords) {
  TranscriptFixture f(40, Role::viewer);
  f.model.phaseValue.set(PhaseKind::stopped);
  // Set in place of the player answer that playable() gives: here the viewer can seek because the
  // past can be streamed.
  f.model.streamsPastAnswer = true;
  f.view->refresh();
  QTest::mousePress(f.view->viewport(), Qt::LeftButton, {}, f.centreOf(3));
  testing::moveMouse(f.view->viewport(), f.centreOf(5), Qt::LeftButton);
  testing::moveMouse(f.view->viewport(), f.centreOf(7), Qt::LeftButton);
  QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, {}, f.centreOf(7));
  // One seek for each of the words 3, 5 and 7; the release over word 7, where the playhead already
  // is, adds none.
  EXPECT_EQ(f.model.count("seek"), 3u);
  EXPECT_EQ(f.model.playhead().get(), f.session().words().get()[7].start);
}

}  // namespace
}  // namespace corvel::ui

namespace corvel::ui {
namespace {

// The real dialog: its texts, the field's placeholder, and what Rename passes on.
TEST(TranscriptViewTest, TheRenameDialogPassesTheTypedNameOn) {
  TranscriptFixture f;
  QString message, placeholder;
  // Must be queued before the click: the click does not return until the dialog closes, and the
  // dialog's own event loop is what runs this timer.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    for (auto* label : dialog->findChildren<QLabel*>()) {
      if (label->text().startsWith("Rename")) message = label->text();
    }
    auto* field = testing::byName<QLineEdit>(dialog, "Speaker name");
    ASSERT_NE(field, nullptr);
    placeholder = field->placeholderText();
    // The spaces show who trims: the view passes the name on exactly as typed, and the session
    // ends up with "Noor".
    field->setText("  Noor ");
    QTest::keyClick(field, Qt::Key_Return);
  });
  const auto label = f.view->rendered().labels[1].range;
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.view->rectFor({label.location, 1}).center() + QPoint(2, 0));
  EXPECT_EQ(message, "Rename PERSON 2");
  EXPECT_EQ(placeholder, "PERSON 2");
  EXPECT_TRUE(f.model.called("rename(PERSON 2,  Noor )"));
  EXPECT_EQ(f.session().speakers().get()[1].name, "Noor");
}

// A word or a speaker's name of one unbroken run, of any length and script,
// wraps inside the transcript pane at its narrowest (the narrowest window's
// left column) and scrolls down, never sideways; a word that fits on the
// screen is drawn whole.
TEST(TranscriptViewTest, AnUnbrokenWordOrNameWrapsInsideThePane) {
  for (const auto& text : testing::longTexts(22)) {
    SCOPED_TRACE(text.label());
    ScriptedViewsModel model;
    const std::vector<std::string> words = {"so", text.utf8(), "then"};
    testing::fillSession(model.sessionRef(), 3, 12, 1, &words);
    const auto speaker = model.sessionRef().speakers().get().at(0).id;
    // The speaker gets the same long text as the middle word, so one pass covers wrapping in the
    // tag and in the body.
    model.sessionRef().rename(speaker, text.utf8());
    TranscriptView view(model, true);
    view.resize(420, 600);
    view.show();
    testing::settleLayout();
    view.refresh();
    // Refreshing lays the text out again, and the scroll range is right only once that has
    // settled.
    testing::settleLayout();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0) << "the pane scrolls sideways";
    EXPECT_TRUE(testing::staysInside(view.viewport(), &view,
                                     text.length == 200 ? std::optional(text.text) : std::nullopt));
  }
}

}  // namespace
}  // namespace corvel::ui
