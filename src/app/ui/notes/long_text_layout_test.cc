// Text that people write (notes, chat lines, names) and that lookups bring
// back (claims, titles, passages) stays inside its panel however it is made:
// one unbroken run of hundreds or thousands of letters (a pasted address, a
// held-down key), in any script, in the narrowest window the application
// allows, in either appearance. Where no break opportunity fits, a line
// breaks between any two characters; nothing runs past the panel's edge or
// under a clip, and every character of a text shown in full is drawn.
//
// What is checked is what the widgets draw (each run of glyphs, recorded
// through a paint device of the test's own), not what they say of their size.
#include <algorithm>
#include <set>
#include <cmath>

#include <QApplication>
#include <QScrollArea>
#include <gtest/gtest.h>

#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/chat_panel.h"
#include "src/app/ui/notes/citation_card.h"
#include "src/app/ui/notes/citations_panel.h"
#include "src/app/ui/notes/note_row.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/notes/pending_note_row.h"
#include "src/app/ui/notes/testing/scripted_notes_model.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/testing/drawn_text.h"
#include "src/app/ui/testing/long_text.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using core::Citation;
using testing::LongText;
using testing::Script;
using testing::saveShot;
using testing::settleLayout;
using testing::staysInside;
using testing::longTexts;

template <class T>
std::vector<T*> viewsOf(QWidget* root) {
  std::vector<T*> out;
  for (auto* w : root->findChildren<QWidget*>())
    if (auto* v = dynamic_cast<T*>(w)) out.push_back(v);
  return out;
}

// ---- The real main window at its narrowest, with the notes area placed -----

struct NarrowWindow {
  testing::ScratchFolder folder;
  base::SettingsStore settings{folder.path() / "settings.json"};
  testing::ScriptedShellModel* shell = nullptr;
  testing::ScriptedNotesModel* notes = nullptr;
  std::unique_ptr<MainWindow> window;

  explicit NarrowWindow(Role role, const std::string& viewerName) {
    // The window takes its appearance from the model's setting.
    const bool dark = Theme::isDark();
    settings.set("launchMode", role == Role::host ? "cast" : "view");
    ShellOptions options;
    options.settings = &settings;
    options.reduceMotion = true;
    options.makeModel = [this](Role r) {
      auto made = std::make_unique<testing::ScriptedShellModel>(r);
      shell = made.get();
      return made;
    };
    options.makePanels = [this, viewerName](ShellModel& model) {
      auto made = std::make_shared<testing::ScriptedNotesModel>(model.role());
      made->sessionValue.set(model.session().get());
      made->viewerName = viewerName;
      notes = made.get();
      return ContentPanels{new NotesPanel(*made), new CitationsPanel(*made), made};
    };
    window = std::make_unique<MainWindow>(options);
    window->resize(MainWindow::minimumWidth, MainWindow::minimumHeight);
    window->show();
    shell->darkModeValue.set(dark);
    settleLayout();
  }
  ~NarrowWindow() {
    window.reset();
    settleLayout();
  }
  NotesPanel* notesPanel() { return testing::findView<NotesPanel>(window.get()); }
  CitationsPanel* citationsPanel() { return testing::findView<CitationsPanel>(window.get()); }
  core::Session& session() { return *shell->session().get(); }
  // The session's one speaker, with that name, and a word it said at 1 s
  // when `speaking`.
  base::Uuid speakerNamed(const std::string& name, bool speaking) {
    core::Speaker speaker{};
    speaker.id = base::Uuid::random();
    speaker.number = 1;
    speaker.name = name;
    core::SessionData d;
    d.speakers = {speaker};
    if (speaking) {
      core::Word word{};
      word.text = "so";
      word.start = 1;
      word.end = 1.3;
      word.speakerID = speaker.id;
      d.words = {word};
    }
    session().replace(d);
    return speaker.id;
  }
};

class LongTextLayout : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    wasDark_ = Theme::isDark();
    Theme::setDark(GetParam());
  }
  void TearDown() override { Theme::setDark(wasDark_); }
  std::string look() const { return GetParam() ? "dark" : "light"; }

 private:
  bool wasDark_ = false;
};

TEST_P(LongTextLayout, NotesWrapInsideTheNotesPanel) {
  for (const auto& text : longTexts(11)) {
    SCOPED_TRACE(text.label());
    NarrowWindow w(Role::host, "Vi");
    w.speakerNamed(text.utf8(), true);
    // The operator's own note, and one a viewer with that name wrote.
    const auto own = w.session().addNote(text.utf8(), 1.1, std::nullopt, std::nullopt, base::Uuid::random());
    const auto theirs = w.session().addNote("short", 1.2, text.utf8(), base::Uuid::random(), base::Uuid::random());
    settleLayout();
    NotesPanel* panel = w.notesPanel();
    ASSERT_NE(panel, nullptr);
    NoteRow* row = panel->noteRow(own.id);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(staysInside(row->field(), panel, text.text)) << "the note's text";
    EXPECT_TRUE(staysInside(row->header(), panel, std::nullopt)) << "the speaker's name over the note";
    NoteRow* other = panel->noteRow(theirs.id);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(staysInside(other->header(), panel, std::nullopt)) << "the viewer's name over its note";
    // The draft, as long, in the field below the list.
    panel->field()->setText(text.text);
    settleLayout();
    EXPECT_TRUE(staysInside(panel->field(), panel, std::nullopt)) << "the draft";
    if (text.script == Script::mixed && text.length == 200) saveShot(w.window.get(), "long-text-notes-" + look());
  }
}

TEST_P(LongTextLayout, AViewersPendingNotesAndItsNameWrapInsideTheNotesPanel) {
  for (const auto& text : longTexts(12)) {
    SCOPED_TRACE(text.label());
    NarrowWindow w(Role::viewer, text.utf8());
    core::PendingNotes pending;
    pending.sent(core::NoteRequest{base::Uuid::random(), text.utf8(), 3, std::nullopt}, 0);
    const auto id = pending.items()[0].id;
    w.notes->pendingValue.set(pending);
    w.notes->refusedValue.set({{id, text.utf8()}});
    settleLayout();
    NotesPanel* panel = w.notesPanel();
    ASSERT_NE(panel, nullptr);
    PendingNoteRow* row = panel->pendingRow(id);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(staysInside(testing::byName<QWidget>(row, "Pending note text"), panel, text.text)) << "the note";
    EXPECT_TRUE(staysInside(testing::byName<QWidget>(row, "Why not delivered"), panel, text.text)) << "the reason";
    EXPECT_TRUE(staysInside(row, panel, std::nullopt)) << "the row with the viewer's name";
    if (text.script == Script::latin && text.length == 200) saveShot(w.window.get(), "long-text-viewer-notes-" + look());
  }
}

TEST_P(LongTextLayout, LookupAnswersWrapInsideTheCitationsPanel) {
  for (const auto& text : longTexts(13)) {
    SCOPED_TRACE(text.label());
    NarrowWindow w(Role::host, "Vi");
    const auto speaker = w.speakerNamed(text.utf8(), false);
    const auto note = w.session().addNote("source", 1, std::nullopt, std::nullopt, base::Uuid::random());
    Citation source(base::Uuid::random(), Citation::Kind::source, note.id, 1, speaker, text.utf8(),
                    Citation::Status::found);
    source.claim = text.utf8();
    source.title = text.utf8();
    source.publisher = text.utf8();
    source.passage = text.utf8();
    source.note = text.utf8();
    Citation verse(base::Uuid::random(), Citation::Kind::verse, note.id, 1, speaker, text.utf8(),
                   Citation::Status::found);
    verse.verseText = text.utf8();
    verse.reference = text.utf8();
    verse.translation = text.utf8();
    Citation failed(base::Uuid::random(), Citation::Kind::source, note.id, 1, speaker, text.utf8(),
                    Citation::Status::notFound);
    w.session().addCitation(source);
    w.session().addCitation(verse);
    w.session().addCitation(failed);
    settleLayout();
    CitationsPanel* panel = w.citationsPanel();
    ASSERT_NE(panel, nullptr);
    if (text.script == Script::address && text.length == 200) saveShot(w.window.get(), "long-text-citations-" + look());
    const auto cards = viewsOf<CitationCard>(panel);
    ASSERT_EQ(cards.size(), 3u);
    for (auto* card : cards) {
      EXPECT_TRUE(staysInside(card, panel, std::nullopt)) << "a card";
      // The excerpt of a lookup that found nothing is quoted in at most three
      // lines, the last ending in an ellipsis.
      if (card->citation().status == Citation::Status::notFound) {
        auto* quote = testing::byName<QWidget>(card, "Quote");
        ASSERT_NE(quote, nullptr);
        std::set<int> lines;
        bool ellipsis = false;
        for (const auto& run : testing::drawnText(quote)) {
          if (run.box.intersects(run.clip)) lines.insert(static_cast<int>(std::lround(run.baseline.y())));
          ellipsis = ellipsis || run.text.contains(QChar(0x2026));
        }
        EXPECT_GE(lines.size(), 2u);
        EXPECT_LE(lines.size(), 3u) << "lines of the excerpt";
        EXPECT_TRUE(ellipsis) << "the excerpt is cut short without saying so";
      }
      // Each text the card shows in full: every character is drawn.
      for (auto* label : card->findChildren<QLabel*>()) {
        if (label->text() != text.text) continue;
        EXPECT_TRUE(staysInside(label, panel, text.text)) << "a line of the card";
      }
    }
  }
}

TEST_P(LongTextLayout, ChatLinesAndNamesWrapInsideTheChatPanel) {
  for (const auto& text : longTexts(14)) {
    SCOPED_TRACE(text.label());
    testing::ScriptedNotesModel model(Role::viewer);
    const auto now = base::Date::now().sinceReferenceDate;
    model.chatState.messages.set({
        core::ChatMessage{base::Uuid::random(), text.utf8(), std::nullopt, text.utf8(), base::Date{now - 60}},
        core::ChatMessage{base::Uuid::random(), "Maya", model.viewerID, text.utf8(), base::Date{now - 30}},
    });
    model.chatState.pending.set({{base::Uuid::random(), text.utf8(), base::Date{now - 2}}});
    ChatPanel panel(model);
    panel.resize(ChatPanel::width, ChatPanel::height);
    panel.show();
    settleLayout();
    int bodies = 0;
    for (auto* label : panel.findChildren<QLabel*>()) {
      // The one-second tick may have just replaced the line on its way.
      if (label->text() != text.text || !label->isVisibleTo(&panel)) continue;
      ++bodies;
      // A line is shown whole; its writer's name may end in an ellipsis.
      const bool line = label->accessibleName() == "Chat text";
      EXPECT_TRUE(staysInside(label, &panel, line ? std::optional(text.text) : std::nullopt))
          << label->accessibleName().toStdString();
    }
    EXPECT_GE(bodies, 3) << "three lines and a name hold the text";
    if (text.script == Script::mixed && text.length == 200) saveShot(&panel, "long-text-chat-" + look());
  }
}

INSTANTIATE_TEST_SUITE_P(BothAppearances, LongTextLayout, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace corvel::ui
