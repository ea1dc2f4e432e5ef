#include "src/app/ui/notes/testing/notes_screenshots.h"

#include <stdexcept>

#include <QApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "src/app/ui/notes/chat_panel.h"
#include "src/app/ui/notes/citations_panel.h"
#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/themed.h"

namespace corvel::ui::testing {
namespace {

using core::Citation;

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

std::filesystem::path save(QWidget* widget, const std::filesystem::path& folder, const std::string& name) {
  settle();
  const auto file = folder / (name + ".png");
  if (!widget->grab().save(QString::fromStdString(file.string()), "PNG")) {
    throw std::runtime_error("Couldn't write " + file.string());
  }
  return file;
}

core::Word word(const std::string& text, double start, const base::Uuid& speaker) {
  core::Word w{};
  w.text = text;
  w.start = start;
  w.end = start + 0.3;
  w.speakerID = speaker;
  return w;
}

}  // namespace

std::unique_ptr<ScriptedNotesModel> notesDemoModel(Role role) {
  auto model = std::make_unique<ScriptedNotesModel>(role);
  core::SessionData d;
  core::Speaker ann{}, ben{};
  ann.id = base::Uuid::random();
  ann.number = 1;
  ann.name = "Ann";
  ben.id = base::Uuid::random();
  ben.number = 2;
  d.speakers = {ann, ben};
  double t = 60;
  for (const char* w : {"Half", "of", "all", "podcasts", "stop", "before", "episode", "seven."}) d.words.push_back(word(w, t += 0.4, ann.id));
  t = 130;
  for (const char* w : {"For", "God", "so", "loved", "the", "world."}) d.words.push_back(word(w, t += 0.4, ben.id));
  auto& session = *model->sessionValue.get();
  session.replace(d);
  const auto n1 = session.addNote("source", 64, std::nullopt, std::nullopt, base::Uuid::random());
  const auto n2 = session.addNote("Ask Ann where the survey came from", 65.5, std::string("Maya"), base::Uuid::random(),
                                  base::Uuid::random());
  const auto n3 = session.addNote("verse", 133, std::nullopt, std::nullopt, base::Uuid::random());
  (void)n2;
  const std::string excerpt = "Half of all podcasts stop before episode seven.";

  Citation failed(base::Uuid::random(), Citation::Kind::source, n1.id, 64, ann.id, excerpt, Citation::Status::failed);
  failed.note = "Claude is busy or the account's limit was reached. Try again in a minute.";
  Citation notFound(base::Uuid::random(), Citation::Kind::source, n1.id, 64, ann.id, excerpt, Citation::Status::notFound);
  notFound.note = "No survey with that figure could be found.";
  Citation source(base::Uuid::random(), Citation::Kind::source, n1.id, 64, ann.id, excerpt, Citation::Status::found);
  source.claim = "Half of all podcasts stop before episode seven";
  source.title = "The Podcast Survival Report";
  source.publisher = "Audio Research Institute";
  source.year = "2021";
  source.url = "https://audioresearch.example/survival";
  source.passage = "Of the shows tracked, 44% published fewer than seven episodes.";
  source.note = "The report says 44%, not half.";
  Citation verseTN(base::Uuid::random(), Citation::Kind::verse, n3.id, 133, ben.id, "For God so loved the world.",
                   Citation::Status::found);
  verseTN.reference = "John 3:16";
  verseTN.translation = "TN";
  verseTN.verseText = "For God so loved the world";
  Citation verse(base::Uuid::random(), Citation::Kind::verse, n3.id, 133, ben.id, "For God so loved the world.",
                 Citation::Status::found);
  verse.reference = "John 3:16";
  verse.translation = "KJV";
  verse.verseText = "For God so loved the world, that he gave his only begotten Son";
  Citation searching(base::Uuid::random(), Citation::Kind::verse, n3.id, 133, ben.id, "For God so loved the world.",
                     Citation::Status::searching);
  for (const auto& c : {failed, notFound, source, verseTN, verse, searching}) session.addCitation(c);

  const auto now = base::Date::now().sinceReferenceDate;
  model->chatState.messages.set({
      core::ChatMessage{base::Uuid::random(), "Studio", std::nullopt, "Rolling in two minutes.", base::Date{now - 300}},
      core::ChatMessage{base::Uuid::random(), "Maya", model->viewerID,
                        "Can Ann say the survey's name again? I missed it.", base::Date{now - 200}},
      core::ChatMessage{base::Uuid::random(), "Studio", std::nullopt, "Will ask after the break.", base::Date{now - 120}},
  });
  if (role == Role::viewer) {
    model->viewerName = "Maya";
    model->chatState.pending.set({{base::Uuid::random(), "Thanks!", base::Date{now - 2}},
                                  {base::Uuid::random(), "Is the link back up?", base::Date{now - 40}}});
    core::PendingNotes pending;
    pending.sent(core::NoteRequest{base::Uuid::random(), "Check the year", 66, std::nullopt}, 0);
    model->pendingValue.set(pending);
    model->undeliveredValue.set({pending.items()[0].id});
  }
  return model;
}

std::vector<std::filesystem::path> writeNotesScreenshots(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> written;
  const bool wasDark = Theme::isDark();
  for (bool dark : {false, true}) {
    Theme::setDark(dark);
    const std::string look = dark ? "dark" : "light";
    for (Role role : {Role::host, Role::viewer}) {
      auto model = notesDemoModel(role);
      Surface sidebar(ThemeColor::paleSage);
      auto* layout = new QVBoxLayout(&sidebar);
      layout->setContentsMargins(14, 14, 14, 14);
      auto* panel = new NotesPanel(*model);
      layout->addWidget(panel);
      sidebar.resize(340, 640);
      sidebar.show();
      if (role == Role::host) {
        panel->field()->setFocus();
        panel->field()->setText("Check the ");
      }
      written.push_back(save(&sidebar, folder, std::string("notes-panel-") + (role == Role::host ? "host-" : "viewer-") + look));
    }
    {
      auto model = notesDemoModel(Role::host);
      CitationsPanel panel(*model);
      panel.resize(380, 1500);
      panel.show();
      settle();
      model->highlightValue.set(CitationHighlight{model->sessionValue.get()->citations()->at(2).id, base::Uuid::random()});
      written.push_back(save(&panel, folder, "citations-panel-" + look));
    }
    {
      auto model = notesDemoModel(Role::viewer);
      Surface bar(ThemeColor::cream);
      auto* row = new QVBoxLayout(&bar);
      row->setContentsMargins(8, 8, 8, 8);
      auto* button = new ChatButton(*model);
      model->chatState.unread.set(3);
      row->addWidget(button, 0, Qt::AlignLeft);
      auto* panel = new ChatPanel(*model);
      row->addWidget(panel);
      bar.show();
      written.push_back(save(&bar, folder, "chat-panel-" + look));
    }
  }
  Theme::setDark(wasDark);
  return written;
}

}  // namespace corvel::ui::testing
