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
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <cmath>

#include <QApplication>
#include <QScrollArea>
#include <gtest/gtest.h>

#include "build_paths.h"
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
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/base/settings_store.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using core::Citation;
using testing::DrawnRun;

// Runs what is posted, then every layout still asked for: the chat's
// one-second tick may rebuild a line between two turns of the loop.
void settleLayout() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// ---- Texts without a break opportunity, drawn by the test's own rules ------

enum class Script { latin, address, cjk, arabic, emoji, mixed };

const char* nameOf(Script s) {
  switch (s) {
    case Script::latin: return "latin";
    case Script::address: return "address";
    case Script::cjk: return "cjk";
    case Script::arabic: return "arabic";
    case Script::emoji: return "emoji";
    case Script::mixed: return "mixed";
  }
  return "?";
}

char32_t pick(std::mt19937& rng, char32_t first, char32_t last) {
  return std::uniform_int_distribution<char32_t>(first, last)(rng);
}

// `length` code points of one unbroken run.
QString unbroken(std::mt19937& rng, Script script, int length) {
  std::u32string out;
  const auto one = [&](Script s) -> char32_t {
    switch (s) {
      case Script::latin: return pick(rng, U'a', U'z');
      case Script::address: {
        static constexpr char32_t kAddress[] = U"abcdefghijklmnopqrstuvwxyz0123456789-_./%=&?";
        return kAddress[pick(rng, 0, 43)];
      }
      case Script::cjk: return pick(rng, 0x4E00, 0x9FA5);
      case Script::arabic: return pick(rng, 0x0628, 0x063A);
      case Script::emoji: return pick(rng, 0x1F600, 0x1F64F);
      case Script::mixed: break;
    }
    return U'x';
  };
  if (script == Script::address) out = U"https://";
  while (static_cast<int>(out.size()) < length) {
    if (script != Script::mixed) {
      out.push_back(one(script));
      continue;
    }
    // Stretches of each script in turn, each without a space.
    const auto s = static_cast<Script>(pick(rng, 0, 4));
    for (int n = static_cast<int>(pick(rng, 3, 40)); n > 0 && static_cast<int>(out.size()) < length; --n)
      out.push_back(one(s));
  }
  return QString::fromStdU32String(out);
}

struct LongText {
  Script script;
  int length;
  QString text;
  std::string utf8() const { return text.toStdString(); }
  std::string label() const { return std::string(nameOf(script)) + " x" + std::to_string(length); }
};

// Every script at 200 code points and at a length drawn up to 8,000.
std::vector<LongText> longTexts(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<LongText> out;
  for (Script s : {Script::latin, Script::address, Script::cjk, Script::arabic, Script::emoji, Script::mixed}) {
    for (int length : {200, static_cast<int>(pick(rng, 1000, 8000))}) out.push_back({s, length, unbroken(rng, s, length)});
  }
  return out;
}

// ---- What is drawn, against where it may go --------------------------------

// The part of `widget` that its ancestors up to `panel` leave visible, across.
std::pair<double, double> visibleAcross(QWidget* widget, QWidget* panel) {
  double left = 0, right = widget->width();
  for (QWidget* w = widget->parentWidget(); w && w != panel->parentWidget(); w = w->parentWidget()) {
    const QPoint at = w->mapTo(widget->window(), QPoint(0, 0)) - widget->mapTo(widget->window(), QPoint(0, 0));
    left = std::max(left, static_cast<double>(at.x()));
    right = std::min(right, static_cast<double>(at.x() + w->width()));
  }
  return {left, right};
}

// Every run `widget` draws lies across within the panel (and what its
// ancestors leave visible) and within its own clip; when `full` is given,
// every character of it is drawn.
::testing::AssertionResult staysInside(QWidget* widget, QWidget* panel, const std::optional<QString>& full) {
  if (!widget) return ::testing::AssertionFailure() << "not shown at all";
  if (!widget->isVisibleTo(panel)) return ::testing::AssertionFailure() << "hidden";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const auto runs = testing::drawnText(widget);
  const auto [left, right] = visibleAcross(widget, panel);
  double worst = 0;
  const DrawnRun* culprit = nullptr;
  for (const auto& run : runs) {
    if (run.box.width() <= 0) continue;
    const double past = std::max({run.box.right() - right, left - run.box.left(), run.box.right() - run.clip.right(),
                                  run.clip.left() - run.box.left()});
    if (past > worst) {
      worst = past;
      culprit = &run;
    }
  }
  // A pixel for antialiasing and the fractions of an advance.
  if (worst > 1.0) {
    return ::testing::AssertionFailure() << "a run reaches " << worst << " px past what is visible ("
                                         << runs.size() << " runs; visible " << left << ".." << right << ", run "
                                         << culprit->box.left() << ".." << culprit->box.right() << ", clip "
                                         << culprit->clip.left() << ".." << culprit->clip.right() << ")";
  }
  if (full) {
    // The whole text's characters, each at least as often as in the text.
    std::map<QChar, int> wanted, drawn;
    for (QChar c : testing::inkOf(*full)) ++wanted[c];
    for (QChar c : testing::inkOf(runs)) ++drawn[c];
    int missing = 0;
    for (const auto& [c, n] : wanted) missing += std::max(0, n - drawn[c]);
    if (missing > 0) {
      return ::testing::AssertionFailure() << missing << " of " << full->size()
                                           << " characters are not drawn (elided or cut off)";
    }
  }
  return ::testing::AssertionSuccess();
}

// A picture for people to look at, in the build folder's screenshots.
void saveShot(QWidget* widget, const std::string& name) {
  const auto folder = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()), "PNG")) << name;
}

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
    settleLayout();
  }
  ~NarrowWindow() {
    window.reset();
    settleLayout();
  }
  NotesPanel* notesPanel() { return testing::findView<NotesPanel>(window.get()); }
  CitationsPanel* citationsPanel() { return testing::findView<CitationsPanel>(window.get()); }
  core::Session& session() { return *shell->session().get(); }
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
    core::Speaker speaker{};
    speaker.id = base::Uuid::random();
    speaker.number = 1;
    speaker.name = text.utf8();
    core::SessionData d;
    d.speakers = {speaker};
    core::Word word{};
    word.text = "so";
    word.start = 1;
    word.end = 1.3;
    word.speakerID = speaker.id;
    d.words = {word};
    w.session().replace(d);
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
    core::Speaker speaker{};
    speaker.id = base::Uuid::random();
    speaker.number = 1;
    speaker.name = text.utf8();
    core::SessionData d;
    d.speakers = {speaker};
    w.session().replace(d);
    const auto note = w.session().addNote("source", 1, std::nullopt, std::nullopt, base::Uuid::random());
    Citation source(base::Uuid::random(), Citation::Kind::source, note.id, 1, speaker.id, text.utf8(),
                    Citation::Status::found);
    source.claim = text.utf8();
    source.title = text.utf8();
    source.publisher = text.utf8();
    source.passage = text.utf8();
    source.note = text.utf8();
    Citation verse(base::Uuid::random(), Citation::Kind::verse, note.id, 1, speaker.id, text.utf8(),
                   Citation::Status::found);
    verse.verseText = text.utf8();
    verse.reference = text.utf8();
    verse.translation = text.utf8();
    Citation failed(base::Uuid::random(), Citation::Kind::source, note.id, 1, speaker.id, text.utf8(),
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
      if (label->text() != text.text || label->isHidden()) continue;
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
