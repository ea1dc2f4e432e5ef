// The studio's main window over the real application model, recording from
// the file-backed audio devices: the record control starts and stops the
// recording, the words and levels the model takes in reach the transcript
// and the meters, a take mark from the mark bar lands in the session.
// Screenshots of the window during and after the recording, light and dark,
// go to the build folder's "screenshots" folder for people to look at.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/app/app_notes_model.h"
#include "src/app/app_shell_model.h"
#include "src/app/app_views_install.h"
#include "src/app/flows/video_flow.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/marked_tone.h"
#include "src/app/testing/window_pictures.h"
#include "src/app/testing/x_pointer.h"
#include "src/app/ui/controls/main_toolbar.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/chat_panel.h"
#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/tag.h"
#include "src/capture/readiness.h"
#include "src/capture/testing/small_disk.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/notes/note_row.h"
#include "src/app/ui/report_banner.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/views/popcorn.h"
#include "src/app/ui/views/video_area.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/session_builder.h"
#include "src/platform/video/testing/video_fixtures.h"

extern char** environ;

namespace corvel::app {
namespace {

using Kind = AppModel::Phase::Kind;

using testing::pumpUntil;
using testing::saveShots;

struct RealWindow {
  testing::AppHarness harness;
  ui::testing::MemoryKeyVault vault;
  AppShellModel* shell = nullptr;
  std::unique_ptr<ui::MainWindow> window;

  // `places` fills the window the way the program does; `prepares` sets the
  // harness up before the model is made.
  explicit RealWindow(const std::function<void(ui::ShellOptions&)>& places,
                      const std::function<void(testing::AppHarness&)>& prepares = {},
                      platform::FileAudioOptions audio = {.speed = 20,
                                                          .atEnd = platform::FileAudioOptions::AtEnd::loop})
      : harness(audio) {
    harness.engine->script = testing::scriptedWords(8, 1.0, 48000);
    if (prepares) prepares(harness);
    harness.settings.set("launchMode", std::string("cast"));
    ui::ShellOptions options;
    options.settings = &harness.settings;
    options.vault = &vault;
    options.reduceMotion = true;
    options.makeModel = [this](ui::Role role) {
      auto made = std::make_unique<AppShellModel>(role, harness.options());
      shell = made.get();
      return made;
    };
    places(options);
    window = std::make_unique<ui::MainWindow>(options);
    window->resize(1500, 900);
    window->show();
  }
  ~RealWindow() {
    window.reset();
    base::MainThread::runPending();
    QCoreApplication::processEvents();
  }
  AppModel& model() { return shell->model(); }
};

}  // namespace




namespace {

TEST(AppWindow, ARecordingDrivenFromTheWindowReachesTheModelAndBack) {
  RealWindow w(installModelViews);
  ASSERT_NE(w.shell, nullptr) << "the saved mode opens the recording machine";
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  ASSERT_EQ(w.model().phase()->kind, Kind::ready);
  for (int i = 0; i < 3; ++i) w.model().setChannel(i, i);

  auto* record = ui::testing::byName<QAbstractButton>(w.window.get(), "Record");
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return record->isEnabled(); }));
  QTest::mouseClick(record, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording; }));
  ASSERT_TRUE(pumpUntil([&] { return !w.model().isBusyStartingOrStopping(); }));

  // Words and levels from the file-backed input reach the model and the views.
  ASSERT_TRUE(pumpUntil([&] { return w.model().session().get()->words()->size() >= 3; }));
  ASSERT_TRUE(pumpUntil([&] { return w.model().level().get() > 0; }));
  auto* transcript = ui::testing::byName<QTextEdit>(w.window.get(), "Transcript");
  ASSERT_NE(transcript, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return transcript->toPlainText().contains("word2"); }))
      << transcript->toPlainText().toStdString();

  // A take mark from the mark bar lands in the session.
  auto* newTake = ui::testing::byName<QAbstractButton>(w.window.get(), "New Take");
  ASSERT_NE(newTake, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return newTake->isVisible() && newTake->isEnabled(); }));
  QTest::mouseClick(newTake, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !w.model().session().get()->takes()->empty(); }));
  EXPECT_EQ(w.model().session().get()->takes()->back().kind, core::TakeMark::Kind::new_);
  saveShots(*w.window, "real-window-recording");

  // The busy record control holds still; Stop ends the recording.
  auto* stop = ui::testing::byName<QAbstractButton>(w.window.get(), "Stop");
  ASSERT_NE(stop, nullptr);
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
  w.model().flushSaves();
  ASSERT_EQ(w.harness.sessionFolders().size(), 1u);
  EXPECT_TRUE(w.model().hasPlayer());
  EXPECT_FALSE(w.model().session().get()->takes()->empty());
  pumpUntil([] { return false; }, 0.3);
  // The stopped session plays from the timeline at once, with nothing else changing.
  auto* play = ui::testing::byName<QAbstractButton>(w.window.get(), "Play");
  ASSERT_NE(play, nullptr);
  EXPECT_TRUE(play->isEnabled());
  saveShots(*w.window, "real-window-stopped");
}

TEST(AppWindow, TheRecordButtonFiresThePopcornUnlessMotionIsReduced) {
  for (const bool reduceMotion : {false, true}) {
    SCOPED_TRACE(reduceMotion ? "reduce motion" : "motion");
    RealWindow w([reduceMotion](ui::ShellOptions& options) {
      options.reduceMotion = reduceMotion;
      installModelViews(options);
    });
    ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
    auto* record = ui::testing::byName<QAbstractButton>(w.window.get(), "Record");
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return record->isEnabled(); }));
    QWidget* overlay = ui::Popcorn::overlay(w.window.get());
    ASSERT_NE(overlay, nullptr);
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording; }));
    if (reduceMotion) {
      pumpUntil([] { return false; }, 0.2);
      EXPECT_TRUE(overlay->children().isEmpty());
    } else {
      EXPECT_TRUE(pumpUntil([&] { return !overlay->children().isEmpty(); }));
    }
    ASSERT_TRUE(pumpUntil([&] { return !w.model().isBusyStartingOrStopping(); }));
    w.model().stopRecording();
    ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
  }
}

TEST(AppWindow, ASourceNoteFromTheNotesPanelStartsALookupOnTheModel) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  w.model().startRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  auto* field = ui::testing::byName<QWidget>(w.window.get(), "New note");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  QTest::keyClicks(field, " Source ");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return !w.model().session().get()->citations()->empty(); }));
  const auto& notes = w.model().session().get()->notes().get();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "Source");
  const auto citation = w.model().session().get()->citations()->front();
  EXPECT_EQ(citation.kind, core::Citation::Kind::source);
  EXPECT_EQ(citation.noteID, notes[0].id);
  // Without a key the lookup fails and says where the key goes.
  EXPECT_TRUE(pumpUntil([&] {
    return w.model().session().get()->citations()->front().status == core::Citation::Status::failed;
  }, 30));
  w.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
}

TEST(AppWindow, NotesFromTheNotesPanelAnchorAtTheClockWhileRecordingAndAtThePlayheadWhileReviewing) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  auto* field = ui::testing::byName<QWidget>(w.window.get(), "New note");
  ASSERT_NE(field, nullptr);
  const auto& notes = [&]() -> const std::vector<core::Note>& { return w.model().session().get()->notes().get(); };
  const auto write = [&](const char* text) {
    field->setFocus();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  };

  w.model().startRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  ASSERT_TRUE(pumpUntil([&] { return w.model().session().get()->words()->size() >= 4; }));
  const double clockBefore = w.model().clock().get();
  write("live");
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_GE(notes()[0].anchorTime, clockBefore);
  EXPECT_LE(notes()[0].anchorTime, w.model().clock().get());
  EXPECT_GT(notes()[0].anchorTime, 0);
  w.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
  ASSERT_TRUE(w.model().hasPlayer());
  const double duration = w.model().session().get()->duration().get();
  ASSERT_GT(duration, 3);

  // Reviewing: a note anchors where the operator is listening, also after
  // playing on from there, never at the session's end.
  for (const double at : {1.5, 0.0, duration - 1}) {
    w.model().seek(at);
    write("review");
    ASSERT_EQ(notes().size(), 2u) << at;
    EXPECT_NEAR(notes()[1].anchorTime, at, 1e-3) << at;
    w.model().removeNote(notes()[1]);
  }
  w.model().seek(0.5);
  w.model().togglePlay();
  ASSERT_TRUE(pumpUntil([&] { return w.model().playhead().get() >= 1.0; }));
  w.model().togglePlay();
  const double heard = w.model().playhead().get();
  write("played");
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_NEAR(notes()[1].anchorTime, heard, 0.1);
  EXPECT_LT(notes()[1].anchorTime, duration - 1);
}

// Whether a note's header draws all it holds: its moment ("0:10") and the
// speaker's tag each at least as wide as their own text, side by side.
void expectWholeHeader(ui::NoteRow* row, const std::string& when) {
  SCOPED_TRACE(when);
  ASSERT_NE(row, nullptr);
  QWidget* header = row->header();
  QLabel* time = nullptr;
  ui::Tag* tag = nullptr;
  for (auto* child : header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* label = qobject_cast<QLabel*>(child)) time = label;
    if (auto* t = dynamic_cast<ui::Tag*>(child)) tag = t;
  }
  ASSERT_NE(time, nullptr);
  ASSERT_NE(tag, nullptr) << "the speaker's tag";
  EXPECT_TRUE(time->isVisible() && tag->isVisible());
  EXPECT_GE(time->width(), QFontMetrics(time->font()).horizontalAdvance(time->text()))
      << "\"" << time->text().toStdString() << "\" is cut";
  EXPECT_GE(tag->width(), QFontMetrics(ui::Theme::font(10, QFont::Bold)).horizontalAdvance(tag->shownText()))
      << tag->shownText().toStdString() << " is cut";
  EXPECT_LE(time->geometry().right(), tag->geometry().left());
  EXPECT_GE(header->width(), tag->geometry().right());
}

// A note written while recording draws its whole header ("0:10 HOST"), as a
// note written while reviewing does: then, after Stop, and reopened.
TEST(AppWindow, ANoteWrittenWhileRecordingDrawsItsWholeHeader) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  for (int i = 0; i < 3; ++i) {
    w.model().setChannel(i, i);
    w.model().setLabel(i == 0 ? "Host" : "Guest " + std::to_string(i), i);
  }
  auto* field = ui::testing::byName<QWidget>(w.window.get(), "New note");
  auto* panel = ui::testing::findView<ui::NotesPanel>(w.window.get());
  ASSERT_NE(field, nullptr);
  ASSERT_NE(panel, nullptr);
  const auto notes = [&]() -> const std::vector<core::Note>& { return w.model().session().get()->notes().get(); };
  const auto write = [&](const char* text) {
    field->setFocus();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  };
  w.model().startRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  const auto folder = *w.model().folder().get();
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_TRUE(pumpUntil([&] { return w.model().session().get()->words()->size() >= notes().size() + 2; }));
    write(text);
    pumpUntil([] { return false; }, 0.5);
  }
  ASSERT_EQ(notes().size(), 3u);
  // Each note's words have a speaker by now.
  ASSERT_TRUE(pumpUntil([&] {
    const auto& s = *w.model().session().get();
    for (const auto& n : notes()) {
      if (!n.anchorWord) return false;
      const auto& word = s.words().get()[static_cast<std::size_t>(*n.anchorWord)];
      if (std::none_of(s.speakers()->begin(), s.speakers()->end(), [&](const auto& sp) { return sp.id == word.speakerID; }))
        return false;
    }
    return true;
  }));
  pumpUntil([] { return false; }, 0.3);
  for (const auto& n : notes()) expectWholeHeader(panel->noteRow(n.id), "while recording: " + n.text);
  saveShots(*w.window, "real-window-notes-while-recording");
  w.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
  pumpUntil([] { return false; }, 0.3);
  for (const auto& n : notes()) expectWholeHeader(panel->noteRow(n.id), "after Stop: " + n.text);
  w.model().flushSaves();
  w.model().openSession(folder);
  pumpUntil([] { return false; }, 0.5);
  for (const auto& n : notes()) expectWholeHeader(panel->noteRow(n.id), "reopened: " + n.text);
}

TEST(AppWindow, TheToolbarsChatButtonOpensThePanelOverTheModelsChat) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  auto* toolbar = ui::testing::findView<ui::MainToolbar>(w.window.get());
  ASSERT_NE(toolbar, nullptr);
  QWidget* place = toolbar->place("Chat button");
  ASSERT_NE(place, nullptr);
  auto* button = ui::testing::findView<ui::ChatButton>(place);
  ASSERT_NE(button, nullptr) << "the chat button stands in its place";
  EXPECT_TRUE(button->isVisible());
  auto* notes = dynamic_cast<AppNotesModel*>(&button->model());
  ASSERT_NE(notes, nullptr) << "the button works on the notes adapter's chat";

  // The room's link host is the chat's road: the operator's line goes into
  // its log and comes back as the operator's own.
  EXPECT_TRUE(button->badge().isEmpty());
  EXPECT_EQ(button->toolTip(), "Chat with everyone on this shoot");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(notes->chat().isOpen().get());
  ui::ChatPanel* panel = button->panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); }));
  EXPECT_TRUE(panel->showsEmptyState());
  ASSERT_TRUE(pumpUntil([&] { return panel->field()->isEnabled(); }));
  panel->field()->setFocus();
  QTest::keyClicks(panel->field(), "Rolling in five");
  QTest::keyClick(panel->field(), Qt::Key_Return);
  EXPECT_TRUE(panel->field()->text().isEmpty());
  ASSERT_TRUE(pumpUntil([&] { return panel->rows().size() == 1; }));
  const auto sent = base::Date::now();
  notes->room().receivedChat({base::Uuid::random(), "Ann", base::Uuid::random(), "Ready when you are", sent});
  QCoreApplication::processEvents();
  const auto rows = panel->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "You");
  EXPECT_EQ(rows[0].text, "Rolling in five");
  EXPECT_TRUE(rows[0].own);
  EXPECT_EQ(rows[1].name, "Ann");
  EXPECT_FALSE(rows[1].own);
  EXPECT_EQ(notes->chat().unread.get(), 0) << "lines read in the open panel are not unread";
  saveShots(*w.window, "real-window-chat", panel->window());

  // Closed, a viewer's line shows on the button and in the room's status line.
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return button->panel() == nullptr; }));
  EXPECT_FALSE(notes->chat().isOpen().get());
  notes->room().receivedChat({base::Uuid::random(), "Ann", base::Uuid::random(), "Camera two is dark", sent});
  EXPECT_EQ(button->badge(), "1");
  EXPECT_EQ(button->toolTip(), "Chat: 1 new");
  EXPECT_EQ(w.shell->room().clientRoom().status.get(), std::optional<std::string>("Ann: Camera two is dark"));
}


// Records from the window until the session holds a few words, stops, and
// gives the session's folder.
std::filesystem::path recordSome(RealWindow& w) {
  w.model().startRecording();
  EXPECT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  const auto folder = w.model().folder().get().value_or("");
  EXPECT_TRUE(pumpUntil([&] { return w.model().session().get()->words()->size() >= 3; }));
  w.model().stopRecording();
  EXPECT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
  w.model().flushSaves();
  return folder;
}

// Clicks into the episode title and types over it; its delayed save is
// still pending when this returns.
QLineEdit* typeTitle(RealWindow& w, const char* text) {
  auto* title = ui::testing::byName<QLineEdit>(w.window.get(), "Episode title");
  EXPECT_NE(title, nullptr);
  if (!title) return nullptr;
  QTest::mouseClick(title, Qt::LeftButton);
  title->selectAll();
  QTest::keyClicks(title, text);
  return title;
}

QByteArray bytesOf(const std::filesystem::path& file) {
  QFile f(QString::fromStdString(file.string()));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(AppWindow, ATitleTypedJustBeforeRecordStaysWithTheFinishedSessionAndItsWords) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  const core::SessionStore store(w.harness.root());
  const auto first = recordSome(w);
  const auto firstWords = store.load(first).words.size();
  ASSERT_GE(firstWords, 3u);

  // Record from the keyboard well within the title's save delay.
  auto* title = typeTitle(w, "Pilot");
  ASSERT_NE(title, nullptr);
  w.window->activateWindow();
  QTest::keyClick(title, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  const auto second = w.model().folder().get().value_or("");
  ASSERT_NE(second, first);
  ASSERT_TRUE(pumpUntil([&] { return w.model().session().get()->words()->size() >= 3; }));
  w.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
  w.model().flushSaves();

  const auto finished = store.load(first);
  EXPECT_EQ(finished.words.size(), firstWords);
  EXPECT_EQ(finished.title, "Pilot");
  EXPECT_GT(finished.duration, 3);
  const auto next = store.load(second);
  EXPECT_GE(next.words.size(), 3u);
}

TEST(AppWindow, ATitleTypedJustBeforeOpenSessionStaysWithItsSessionAndTheOpenedOneIsUntouched) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  const core::SessionStore store(w.harness.root());
  const auto first = recordSome(w);
  const auto second = recordSome(w);
  ASSERT_NE(first, second);
  const auto firstFile = bytesOf(first / "session.json");
  const auto textsOf = [](const std::vector<core::Word>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text + "@" + std::to_string(w.start));
    return out;
  };
  const auto secondWords = textsOf(store.load(second).words);
  ASSERT_FALSE(firstFile.isEmpty());

  ASSERT_NE(typeTitle(w, "Second"), nullptr);
  // File ▸ Open Session ▸ Choose Session Folder…, answered with the first session.
  w.harness.prompts->folderAnswers.push_back(AppPrompts::FolderAnswer{first, ""});
  QMenu* open = nullptr;
  for (auto* menu : w.window->findChildren<QMenu*>()) {
    if (menu->title() == "Open Session") open = menu;
  }
  ASSERT_NE(open, nullptr);
  emit open->aboutToShow();
  QAction* choose = nullptr;
  for (auto* action : open->actions()) {
    if (action->text() == "Choose Session Folder…") choose = action;
  }
  ASSERT_NE(choose, nullptr);
  choose->trigger();
  ASSERT_EQ(w.model().folder().get(), first);
  pumpUntil([] { return false; }, 0.8);  // past the title's save delay
  w.model().flushSaves();

  EXPECT_EQ(bytesOf(first / "session.json"), firstFile) << "the opened session is not written";
  const auto kept = store.load(second);
  EXPECT_EQ(kept.title, "Second");
  EXPECT_EQ(textsOf(kept.words), secondWords);
  EXPECT_EQ(w.model().session().get()->title().get(), store.load(first).title);
}

// Speaker clean-up whose model did not load at launch: the control is off
// and its hover help says why, long after the launch reported it.
TEST(AppWindow, CleanUpSpeakersWithoutItsModelIsOffAndSaysWhy) {
  RealWindow w(installModelViews, [](testing::AppHarness& h) { h.cleanupFailure = "The model file is missing."; });
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  // The launch said so where it waits to be read, not in an alert.
  EXPECT_FALSE(w.model().errorMessage().get().has_value());
  ASSERT_EQ(w.model().reports().get().size(), 1u) << "the launch's report";
  w.model().dismissReports();
  for (int i = 0; i < 3; ++i) w.model().setChannel(i, i);
  recordSome(w);
  ASSERT_TRUE(w.model().audioURL().has_value());
  auto* clean = ui::testing::byName<QAbstractButton>(w.window.get(), "Clean Up Speakers");
  ASSERT_NE(clean, nullptr);
  EXPECT_FALSE(clean->isEnabled());
  EXPECT_EQ(clean->toolTip().toStdString(),
            "Clean Up Speakers isn't available: its model couldn't be loaded when Corvel started (The model file is "
            "missing).");
  saveShots(*w.window, "real-window-cleanup-unavailable");
}

// Quit (Ctrl+Q) while recording ends the recording as Stop does before the
// window goes: the saved session is finished and holds every word the
// recognizer still had in hand, and the sound up to the quit.
TEST(AppWindow, QuitWhileRecordingEndsTheRecordingFirstAndLosesNothing) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  for (int i = 0; i < 3; ++i) w.model().setChannel(i, i);
  w.model().startRecording();
  ASSERT_TRUE(
      pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  const auto folder = w.model().folder().get().value_or("");
  ASSERT_TRUE(pumpUntil([&] { return w.model().session().get()->words()->size() >= 2; }));
  const auto shown = w.model().session().get()->words()->size();
  const double clock = w.model().clock().get();

  QAction* quit = ui::testing::item(ui::testing::menu(w.window->menuBar(), "File"), "Quit");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));
  quit->trigger();
  ASSERT_TRUE(pumpUntil([&] { return !w.window->isVisible(); }));
  EXPECT_EQ(w.model().phase()->kind, Kind::stopped) << "the recording ended before the window went";

  const auto saved = core::SessionStore(w.harness.root()).load(folder);
  EXPECT_TRUE(saved.isCompleted);
  EXPECT_GE(saved.words.size(), shown);
  EXPECT_EQ(saved.words.size(), w.model().session().get()->words()->size());
  EXPECT_GE(saved.duration, clock);
}

// A session bus of the test's own where nobody owns the file manager's name
// (and no service can be started for it), and an `xdg-open` that exits with
// `xdgOpenExit` and notes what it was asked to open: a desktop without a
// file manager. The process's environment points at both while it lives.
class NoFileManager {
 public:
  explicit NoFileManager(int xdgOpenExit) {
    const auto config = folder.path / "session.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.path.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string configArg = "--config-file=" + config.string();
    std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), configArg.data(), const_cast<char*>("--nofork"),
                               const_cast<char*>("--print-address=1"), nullptr};
    EXPECT_EQ(::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string address;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    EXPECT_FALSE(address.empty());

    const auto bin = folder.path / "bin";
    std::filesystem::create_directories(bin);
    opened = folder.path / "opened";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\nexit " << xdgOpenExit
                                    << "\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    keep("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    keep("DBUS_SESSION_BUS_ADDRESS", address);
  }
  ~NoFileManager() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  std::string openedText() const {
    std::ifstream in(opened);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  core::testing::TempFolder folder;
  std::filesystem::path opened;

 private:
  void keep(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  pid_t daemon_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An export on a desktop where nothing answers for it: the editor folder's
// file manager is replaced by opening the containing folder, and where
// nothing can show the Word document or the folder the user is told where it
// was written. The export succeeded, so that is news to read and dismiss,
// never the window's "Something went wrong".
TEST(AppWindow, AnExportThatNothingCanShowSaysWhereItWasWritten) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  for (int i = 0; i < 3; ++i) w.model().setChannel(i, i);
  recordSome(w);
  struct Case {
    const char* name;
    bool word;
    int xdgOpenExit;
    bool told;
  };
  const auto errorAlert = [&] {
    for (auto* top : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
    }
    return static_cast<QMessageBox*>(nullptr);
  };
  auto& alerts = w.harness.prompts->alerts;
  for (const Case c : {Case{"folder opened instead", false, 0, false}, Case{"nothing shows it", false, 3, true},
                       Case{"Word document opened", true, 0, false}, Case{"nothing opens the Word document", true, 3, true}}) {
    SCOPED_TRACE(c.name);
    NoFileManager desktop(c.xdgOpenExit);
    const auto destination = w.harness.folder.path / (std::string("Export ") + c.name + (c.word ? ".docx" : ""));
    w.harness.prompts->saveAnswers.push_back(destination);
    const auto alertsBefore = alerts.size();
    if (c.word) {
      w.model().exportWord();
    } else {
      w.model().exportXML(Editor::premiere);
    }
    ASSERT_TRUE(pumpUntil([&] { return !desktop.openedText().empty(); }, 30)) << "the desktop is asked";
    // The document itself opens; an editor folder is shown in its own folder.
    EXPECT_EQ(desktop.openedText(), (c.word ? destination : destination.parent_path()).string() + "\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(c.word ? destination : destination / "timeline.xml"));
    const std::string told = c.word ? "The Word document was written to " + destination.string() +
                                          ", but no application could open it."
                                    : "The export was written to " + destination.string() +
                                          ", but no file manager could show it.";
    if (c.told) {
      ASSERT_TRUE(pumpUntil([&] { return alerts.size() > alertsBefore || w.model().errorMessage().get(); }, 30));
      ASSERT_EQ(alerts.size(), alertsBefore + 1);
      EXPECT_EQ(alerts.back().message, told);
      EXPECT_FALSE(alerts.back().warning);
      EXPECT_EQ(alerts.back().buttons, std::vector<std::string>{"OK"});
      // What the desktop's prompts make of it: a notice, not a warning.
      QMessageBox* shown = nullptr;
      QTimer::singleShot(0, [&] {
        shown = errorAlert();
        if (shown == nullptr) return;
        EXPECT_EQ(shown->text().toStdString(), told);
        EXPECT_EQ(shown->icon(), QMessageBox::Information);
        saveShots(*w.window, c.word ? "real-window-word-not-opened" : "real-window-export-not-shown", shown);
        shown->accept();
      });
      dialogPrompts()->alert(alerts.back());
      EXPECT_NE(shown, nullptr);
    } else {
      pumpUntil([] { return false; }, 0.5);
      EXPECT_EQ(alerts.size(), alertsBefore);
    }
    pumpUntil([] { return false; }, 0.2);
    EXPECT_FALSE(w.model().errorMessage().get().has_value());
    EXPECT_EQ(errorAlert(), nullptr) << "no error alert for an export that worked";
  }
}

// The dialogs of the application now on screen.
std::vector<QWidget*> shownDialogs() {
  std::vector<QWidget*> shown;
  for (auto* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && (qobject_cast<QDialog*>(top) != nullptr || top->isModal())) shown.push_back(top);
  }
  return shown;
}

// A question asked only while its cause lasts, as the desktop shows it: on
// screen while the cause lasts, and taken away unanswered within a moment of
// its end.
TEST(AppWindowPrompts, AQuestionWhoseCauseEndsIsTakenAwayUnanswered) {
  bool cause = true;
  AppPrompts::Alert alert{"The session isn't saved yet. Wait for it before quitting?",
                          "If you quit now, the session is offered for restoring at the next start.",
                          {"Wait", "Quit Anyway"},
                          true,
                          [&] { return cause; }};
  bool shown = false;
  std::chrono::steady_clock::time_point ended;
  QTimer::singleShot(400, [&] {
    shown = !shownDialogs().empty();
    cause = false;
    ended = std::chrono::steady_clock::now();
  });
  const int answer = dialogPrompts()->alert(alert);
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
  EXPECT_TRUE(shown) << "the question was never on screen";
  EXPECT_EQ(answer, AppPrompts::withdrawn);
  EXPECT_LT(after, 1.0) << "the question stood " << after << " s after its cause";
  pumpUntil([] { return false; }, 0.2);
  EXPECT_TRUE(shownDialogs().empty());
}

// Clicks a menu bar item, then the item of its menu, with the mouse.
void clickMenuItem(QMenuBar* bar, const QString& title, const QString& item) {
  QAction* top = nullptr;
  for (QAction* a : bar->actions()) {
    if (a->text() == title) top = a;
  }
  ASSERT_NE(top, nullptr) << title.toStdString();
  testing::clickWithPointer(bar, bar->actionGeometry(top).center());
  QMenu* menu = top->menu();
  if (!pumpUntil([&] { return menu->isVisible(); }, 2)) return;  // the click did not get through
  pumpUntil([] { return false; }, 0.2);
  for (QAction* a : menu->actions()) {
    if (a->text() == item) testing::clickWithPointer(menu, menu->actionGeometry(a).center());
  }
  pumpUntil([&] { return !menu->isVisible(); }, 2);
  if (menu->isVisible()) menu->close();
}

// An offline studio: the speaker clean-up model cannot be fetched at the
// start, and the improvement that follows Stop cannot fetch its model.
// Nobody asked for either, so neither opens an alert: each waits over the
// transcript, in the model's own words, until the operator dismisses it, and
// the operator's next clicks (File ▸ Settings, Record) reach their buttons.
TEST(AppWindow, AnOfflineStudioOpensNoAlertAndTheNextClickReachesItsButton) {
  const std::string offline = "Couldn't resolve host name";
  RealWindow w(installModelViews, [&](testing::AppHarness& h) {
    h.cleanupFailure = offline;
    h.recognizerFailure = offline;
  });
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  pumpUntil([] { return false; }, 0.3);
  const std::string atStart =
      "Loading speaker cleanup model failed: " + offline + " Recording goes on without speaker cleanup.";
  EXPECT_TRUE(shownDialogs().empty()) << "an alert opened at the start";
  EXPECT_FALSE(w.model().errorMessage().get().has_value());
  auto* banner = w.window->content()->reports();
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->shownReports(), QStringList{QString::fromStdString(atStart)});

  // The first click goes where it was aimed.
  clickMenuItem(w.window->menuBar(), "File", "Settings…");
  QWidget* settings = w.window->settingsWindow();
  EXPECT_TRUE(pumpUntil([&] { return settings->isVisible(); }, 5)) << "File ▸ Settings did not open";
  settings->close();

  for (int i = 0; i < 3; ++i) w.model().setChannel(i, i);
  auto* record = ui::testing::byName<QAbstractButton>(w.window.get(), "Record");
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return record->isEnabled(); }));
  testing::clickWithPointer(record);
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  ASSERT_TRUE(pumpUntil([&] { return w.model().clock().get() >= 3; }));
  w.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
  // The improvement starts by itself and fails on the network.
  ASSERT_TRUE(pumpUntil([&] { return w.model().reports().get().size() == 2 || w.model().errorMessage().get(); }, 30));
  pumpUntil([&] { return !w.model().improveStatus().get(); }, 10);
  pumpUntil([] { return false; }, 0.3);
  // In words, not the transfer library's; its own words wait behind Details.
  const std::string afterStop = "Couldn't improve the transcript: The model hub couldn't be reached.";
  EXPECT_TRUE(shownDialogs().empty()) << "an alert opened after Stop";
  EXPECT_FALSE(w.model().errorMessage().get().has_value());
  EXPECT_EQ(banner->shownReports(), (QStringList{QString::fromStdString(atStart), QString::fromStdString(afterStop)}));
  EXPECT_NE(banner->detailsButton(QString::fromStdString(afterStop)), nullptr);
  EXPECT_EQ(w.model().reportDetails(afterStop), offline);
  saveShots(*w.window, "real-window-offline-reports");

  // The next click records again (on the control's button for a stopped session).
  ASSERT_TRUE(pumpUntil([&] {
    record = ui::testing::byName<QAbstractButton>(w.window.get(), "Record");
    return record != nullptr && record->isVisible() && record->isEnabled();
  }));
  testing::clickWithPointer(record);
  EXPECT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording; }, 10)) << "Record did not start";
  pumpUntil([&] { return !w.model().isBusyStartingOrStopping(); });

  // Dismissed, the reports go; nothing else changes.
  testing::clickWithPointer(banner->dismissButton());
  pumpUntil([&] { return w.model().reports().get().empty(); }, 2);
  EXPECT_TRUE(w.model().reports().get().empty());
  EXPECT_FALSE(banner->isVisible());
  if (w.model().phase()->kind == Kind::recording) {
    w.model().stopRecording();
    pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); });
  }
}

// A finished session opened for review starts at its playhead (0:00, the
// top of the text), not scrolled to its end; a recording started after it
// follows its live end again.
TEST(AppWindow, AReopenedTranscriptStartsAtThePlayhead) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  core::testing::SessionBuilder b;
  const auto host = b.speaker(1, "Host");
  const auto guest = b.speaker(2, "Guest");
  for (int line = 0; line < 60; ++line) {
    for (int i = 0; i < 12; ++i) b.word("word" + std::to_string(line * 12 + i), line * 6.0 + i * 0.5, line % 2 ? guest : host);
  }
  const core::SessionStore store(w.harness.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  store.save(b.build(), folder);

  auto* transcript = ui::testing::byName<QTextEdit>(w.window.get(), "Transcript");
  ASSERT_NE(transcript, nullptr);
  w.model().openSession(folder);
  ASSERT_TRUE(pumpUntil([&] { return transcript->toPlainText().contains("word719"); }));
  pumpUntil([] { return false; }, 0.3);
  EXPECT_EQ(w.model().playhead().get(), 0);
  auto* bar = transcript->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the text is longer than the pane";
  EXPECT_EQ(bar->value(), 0) << "the first words are in view, where playback starts";
  EXPECT_FALSE(w.window->content()->isFollowingLive());
  saveShots(*w.window, "real-window-reopened-at-playhead");
  pumpUntil([] { return false; }, 0.2);
  EXPECT_EQ(bar->value(), 0) << "drawn again in another appearance, it stays where it was";

  for (int i = 0; i < 3; ++i) w.model().setChannel(i, i);
  w.model().newSession();
  w.model().startRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  ASSERT_TRUE(pumpUntil([&] { return w.model().session().get()->words()->size() >= 3; }));
  pumpUntil([] { return false; }, 0.3);
  EXPECT_TRUE(w.window->content()->isFollowingLive());
  EXPECT_EQ(bar->value(), bar->maximum());
  w.model().stopRecording();
  pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); });
}

// The space bar as the desktop delivers it: to the widget with the keyboard,
// or to the window when none has it.
void pressSpace(RealWindow& w) {
  QWidget* target = QApplication::focusWidget();
  QTest::keyClick(target != nullptr ? target : w.window.get(), Qt::Key_Space);
}

// Return and Escape end the title edit, and a session opened while the title
// was being edited does not start with the keyboard in its title: the space
// bar then plays instead of typing into a title that is saved.
TEST(AppWindow, TheTitleGivesUpTheKeyboardOnReturnOnEscapeAndForAnOpenedSession) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  const core::SessionStore store(w.harness.root());
  const auto first = recordSome(w);
  const auto second = recordSome(w);
  w.window->activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return w.window->isActiveWindow(); }, 10));

  const auto spacePlaysAndPauses = [&] {
    ASSERT_FALSE(w.model().isPlaying().get());
    pressSpace(w);
    EXPECT_TRUE(w.model().isPlaying().get()) << "the space bar plays";
    if (w.model().isPlaying().get()) w.model().togglePlay();
  };
  for (const auto ending : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(ending == Qt::Key_Return ? "Return" : "Escape");
    auto* title = typeTitle(w, "Pilot");
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(title->hasFocus());
    QTest::keyClick(title, ending);
    EXPECT_FALSE(title->hasFocus());
    spacePlaysAndPauses();
    EXPECT_EQ(title->text(), "Pilot");
    EXPECT_EQ(w.model().session().get()->title().get(), "Pilot");
  }

  const auto firstTitle = store.load(first).title;
  auto* title = typeTitle(w, "Second");
  ASSERT_NE(title, nullptr);
  w.model().openSession(first);
  ASSERT_EQ(w.model().folder().get(), first);
  QCoreApplication::processEvents();
  EXPECT_FALSE(title->hasFocus()) << "an opened session starts without the keyboard in its title";
  spacePlaysAndPauses();
  pumpUntil([] { return false; }, 0.8);  // past the title's save delay
  w.model().flushSaves();
  EXPECT_EQ(w.model().session().get()->title().get(), firstTitle);
  EXPECT_EQ(store.load(first).title, firstTitle);
  EXPECT_EQ(store.load(second).title, "Second");
}

// The video area on the recording machine with the multiview as its input
// and no strip given a camera region: the whole live picture, moving on
// after the camera sheet closed without a choice; a recorded session's
// picture shows at once when it is opened again, before any Play.
TEST(AppWindow, TheVideoAreaShowsTheLivePictureWithoutRegionsAndAnOpenedSessionsPictureBeforePlay) {
  capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
  RealWindow w(installModelViews, [](testing::AppHarness& h) {
    h.settings.set("videoDevice", std::string(capture::testing::kMultiview));
  });
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished() && w.model().videoActive().get(); }));
  auto* area = ui::testing::findView<ui::VideoArea>(w.window.get());
  ASSERT_NE(area, nullptr);
  const auto& live = w.model().video().liveHub();
  const auto moving = [&] {
    const auto before = live.newestTime();
    return pumpUntil([&] { return live.newestTime() && live.newestTime() != before; }, 20);
  };
  EXPECT_TRUE(
      pumpUntil([&] { return area->picture() == ui::VideoArea::Picture::livePreview && area->tile()->hasFrame(); }, 20))
      << "the whole live preview, with no region assigned";
  EXPECT_TRUE(moving());
  saveShots(*w.window, "real-window-live-preview");

  w.model().setShowArrangeCameras(true);
  ASSERT_TRUE(pumpUntil([&] { return live.newestTime().has_value(); }, 20));
  w.model().setShowArrangeCameras(false);
  pumpUntil([] { return false; }, 0.2);
  EXPECT_EQ(area->picture(), ui::VideoArea::Picture::livePreview);
  EXPECT_TRUE(moving()) << "no frozen frame after the camera sheet closed without a choice";

  // A session whose picture starts a second after its sound: at the
  // playhead's 0 there is no frame yet to hold.
  const core::SessionStore store(w.harness.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  ASSERT_TRUE(testing::MarkedTone::writeAac(folder / core::SessionStore::audioFile, 4));
  std::filesystem::copy_file(platform::testing::multiviewFixture().silent, folder / core::SessionStore::videoFile);
  core::SessionData data;
  data.duration = 4;
  data.isCompleted = true;
  data.videoOffset = 1.0;
  store.save(data, folder);
  const auto shows = [&] {
    return pumpUntil(
        [&] {
          return area->picture() == ui::VideoArea::Picture::player && area->tile()->hasFrame() &&
                 w.model().video().playbackHub().frame().has_value();
        },
        20);
  };
  w.model().openSession(folder);
  ASSERT_EQ(w.model().folder().get(), folder);
  EXPECT_TRUE(shows()) << "the opened session's picture, before Play";
  for (int i = 0; i < 3; ++i) w.model().setChannel(i, i);
  const auto other = recordSome(w);
  ASSERT_NE(other, folder);
  w.model().openSession(folder);
  ASSERT_EQ(w.model().folder().get(), folder);
  EXPECT_TRUE(shows()) << "the reopened session's picture, before Play";
  EXPECT_FALSE(w.model().isPlaying().get());
  saveShots(*w.window, "real-window-reopened-picture");
}

// However many reports of a failing disk and its autosaves come in, the band
// keeps to a few lines and scrolls, so the transcript keeps its room, and
// its lines never draw over each other, during a recording or after Stop.
TEST(AppWindow, ManyReportsKeepTheBandAFewLinesTallWithoutLinesOverEachOther) {
  RealWindow w(installModelViews);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  auto* banner = w.window->content()->reports();
  auto* transcript = w.window->findChild<QWidget*>("Transcript");
  ASSERT_NE(banner, nullptr);
  const int transcriptBefore = transcript ? transcript->height() : 0;
  for (int i = 0; i < 16; ++i) {
    w.model().report("Autosave failed: Cannot write /media/shoot/.session.json." + std::to_string(1000 + i) +
                     ".tmp: No space left on device, and this sentence is long enough to wrap in a narrow band");
  }
  w.model().report("autosave", "Autosave failed: No space left on device", true);
  w.model().report("autosave", "Autosave failed: No space left on device", true);
  pumpUntil([] { return false; }, 0.5);
  EXPECT_EQ(banner->shownReports().size(), 17) << "one line for the two autosaves of one kind";
  EXPECT_TRUE(banner->shownReports().contains("Autosave failed: No space left on device (2 times)"));
  // The newest line is in view, not below the band's fold.
  for (auto* line : banner->findChildren<QLabel*>()) {
    if (line->text() == "Autosave failed: No space left on device (2 times)") {
      EXPECT_FALSE(line->visibleRegion().isEmpty()) << "the newest report is scrolled out of view";
    }
  }
  EXPECT_LE(banner->height(), ui::ReportBanner::kMostHeight + 24);
  // The lines show: the band is as tall as it may be, and its first line is in view.
  EXPECT_GE(banner->height(), ui::ReportBanner::kMostHeight);
  if (transcript) {
    EXPECT_GE(transcript->height(), transcriptBefore - ui::ReportBanner::kMostHeight - 40);
  }
  auto lines = banner->findChildren<QLabel*>();
  std::vector<QRect> rects;
  for (auto* line : lines) {
    if (!line->text().startsWith("Autosave")) continue;
    rects.push_back(QRect(line->mapTo(banner, QPoint(0, 0)), line->size()));
  }
  std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  for (std::size_t i = 1; i < rects.size(); ++i) {
    EXPECT_GE(rects[i].top(), rects[i - 1].bottom()) << "line " << i << " draws over the one before";
  }
  saveShots(*w.window, "real-window-many-reports");
}

// While the recording's disk is full its line stands in the band ahead of
// every line that comes after it (the autosave that fails on the same disk,
// a dozen others), in view without scrolling. The band answers the
// keyboard: Tab reaches its lines, which then scroll by key, and Dismiss,
// which clears the passing lines and leaves the standing one while it is true.
TEST(AppWindow, AStandingDiskLineStaysInViewAndTheBandAnswersTheKeyboard) {
  using capture::testing::SmallDisk;
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  RealWindow w(installModelViews,
               [](testing::AppHarness& h) { std::filesystem::create_symlink(SmallDisk::root(), h.root()); },
               {.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  w.model().startRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  ASSERT_TRUE(pumpUntil([&] { return w.model().clock().get() >= 2; }));
  SmallDisk::fill();
  auto* banner = w.window->content()->reports();
  ASSERT_NE(banner, nullptr);
  const auto standing = [&] {
    for (const auto& line : banner->shownReports()) {
      if (line.startsWith("The disk at ")) return line;
    }
    return QString();
  };
  const auto labelOf = [&](const QString& text) -> QLabel* {
    for (auto* label : banner->findChildren<QLabel*>()) {
      if (label->text() == text) return label;
    }
    return nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] { return !standing().isEmpty(); }, 10));
  for (int i = 0; i < 12; ++i) {
    w.model().report("A later line, number " + std::to_string(i) + ", long enough to wrap in a band of this width "
                     "beside the transcript, as the reasons of real failures are");
  }
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& line : banner->shownReports()) {
      if (line.startsWith("The session isn't saved yet")) return true;
    }
    return false;
  }, 15)) << banner->shownReports().join(" | ").toStdString();
  pumpUntil([] { return false; }, 0.5);
  const auto top = [&](QWidget* widget) { return widget->mapTo(banner, QPoint(0, 0)).y(); };
  QLabel* disk = labelOf(standing());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->visibleRegion().boundingRect().height(), disk->height()) << "the disk line is not wholly in view";
  EXPECT_EQ(banner->shownReports().value(0), standing()) << "the disk line is not the first";
  // Later lines scroll under it, never over it.
  for (const auto& line : banner->shownReports()) {
    QLabel* other = labelOf(line);
    if (line == standing() || other == nullptr || other->visibleRegion().isEmpty()) continue;
    EXPECT_GE(top(other), top(disk) + disk->height()) << line.toStdString() << " shows over the disk line";
  }
  EXPECT_LE(banner->height(), ui::ReportBanner::kMostHeight + 24 + disk->height() + 12);

  // Tab from the window's first stop reaches the band's lines and Dismiss.
  w.window->activateWindow();
  pumpUntil([&] { return QApplication::activeWindow() == w.window.get(); }, 3);
  auto* lines = banner->findChild<QScrollArea*>();
  ASSERT_NE(lines, nullptr);
  const auto tabTo = [&](QWidget* target) {
    for (int i = 0; i < 120 && QApplication::focusWidget() != target; ++i) {
      QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : w.window.get();
      QTest::keyClick(at, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
  };
  ASSERT_TRUE(tabTo(lines)) << "Tab never reaches the band's lines";
  auto* bar = lines->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the later lines do not scroll";
  const int before = bar->value();
  QTest::keyClick(lines, before > 0 ? Qt::Key_PageUp : Qt::Key_PageDown);
  EXPECT_NE(bar->value(), before) << "the band's lines do not scroll by key";
  ASSERT_TRUE(tabTo(banner->dismissButton())) << "Tab never reaches Dismiss";
  QTest::keyClick(banner->dismissButton(), Qt::Key_Space);
  pumpUntil([] { return false; }, 0.5);
  EXPECT_FALSE(standing().isEmpty()) << "the disk line went while the disk is still full";
  for (const auto& line : banner->shownReports()) {
    EXPECT_FALSE(line.startsWith("A later line")) << line.toStdString();
  }
  saveShots(*w.window, "real-window-standing-disk-line");
  SmallDisk::free();
  w.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
}


// The band's lines with buttons of their own, as a full disk and a model that
// failed to load leave them (the disk's standing line, a save's Details, a
// model's Retry and Details, a dozen lines after them): Tab reaches every one
// of those buttons, in the order the band reads, before Dismiss, and
// Shift+Tab goes back the same way.
TEST(AppWindow, TabReachesEveryButtonInTheBandsLinesInTheOrderTheyRead) {
  using capture::testing::SmallDisk;
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  const capture::Readiness::StepFailure speakers{capture::Readiness::speakerStep, "live speakers",
                                                 "The model hub didn't answer.", "GET /models: timed out after 30 s"};
  RealWindow w(
      installModelViews,
      [&](testing::AppHarness& h) {
        std::filesystem::create_symlink(SmallDisk::root(), h.root());
        h.modelsOff.emplace_back(speakers.message(), speakers.details, speakers.step);
      },
      {.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  w.model().startRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  ASSERT_TRUE(pumpUntil([&] { return w.model().clock().get() >= 2; }));
  SmallDisk::fill();
  auto* banner = w.window->content()->reports();
  ASSERT_NE(banner, nullptr);
  const auto shows = [&](const QString& start) {
    for (const auto& line : banner->shownReports()) {
      if (line.startsWith(start)) return true;
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil([&] { return shows("The disk at ") && shows("The session isn't saved yet"); }, 15))
      << banner->shownReports().join(" | ").toStdString();
  for (int i = 0; i < 12; ++i) w.model().report("A later line, number " + std::to_string(i) + ", with nothing to press");
  pumpUntil([] { return false; }, 0.5);

  // What Tab should reach in the band, as it reads: each line's Retry, then
  // its Details, then Dismiss.
  using Stop = std::pair<std::string, std::string>;  // the line, and the button's name
  std::vector<Stop> buttons;
  for (const auto& line : banner->shownReports()) {
    if (banner->retryButton(line) != nullptr) buttons.emplace_back(line.toStdString(), "Retry");
    if (banner->detailsButton(line) != nullptr) buttons.emplace_back(line.toStdString(), "Details");
  }
  ASSERT_TRUE(std::count(buttons.begin(), buttons.end(), Stop(speakers.message(), "Retry")) == 1 &&
              std::count(buttons.begin(), buttons.end(), Stop(speakers.message(), "Details")) == 1)
      << "the model's line has no Retry or no Details: " << banner->shownReports().join(" | ").toStdString();
  buttons.emplace_back("", "Dismiss reports");
  // The line of a button of the band, and the button's name.
  const auto stopOf = [&](QWidget* focus) -> std::optional<Stop> {
    if (focus == nullptr || !banner->isAncestorOf(focus) || qobject_cast<QPushButton*>(focus) == nullptr) return {};
    if (focus == banner->dismissButton()) return Stop("", "Dismiss reports");
    auto* text = focus->parentWidget() ? focus->parentWidget()->findChild<QLabel*>("reportText") : nullptr;
    return Stop(text ? text->text().toStdString() : "?", focus->accessibleName().toStdString());
  };
  w.window->activateWindow();
  pumpUntil([&] { return QApplication::activeWindow() == w.window.get(); }, 3);
  // Tab from the window's first stop, around once, then Shift+Tab back;
  // then again with a line that changes between presses (a count going up),
  // so the band is made anew under the keyboard each time.
  for (const bool churn : {false, true}) {
  for (const bool back : {false, true}) {
    SCOPED_TRACE(churn ? "a line changing between presses" : "lines standing still");
    std::vector<Stop> reached;
    if (stopOf(QApplication::focusWidget())) reached.push_back(*stopOf(QApplication::focusWidget()));
    for (int i = 0; i < 200; ++i) {
      QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : w.window.get();
      QTest::keyClick(at, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
      if (churn) w.model().report("churn", std::string("A line told again and again"), true);
      pumpUntil([] { return false; }, 0.02);
      const auto stop = stopOf(QApplication::focusWidget());
      if (stop && (reached.empty() || reached.back() != *stop)) reached.push_back(*stop);
      if (reached.size() > buttons.size() || (!reached.empty() && reached.back() == (back ? buttons.front() : buttons.back()) &&
                                               reached.size() == buttons.size())) {
        break;
      }
    }
    auto wanted = buttons;
    if (back) std::reverse(wanted.begin(), wanted.end());
    EXPECT_EQ(reached, wanted) << (back ? "Shift+Tab" : "Tab") << " went through the band's buttons out of order, or "
                               << "missed some";
  }
  }
  SmallDisk::free();
  w.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
}

}  // namespace
}  // namespace corvel::app
