#include "src/app/ui/notes/note_row.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/notes/citation_status.h"
#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/notes_view_model.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/themed.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

// A button drawn only by what it holds: the header's time and tags, and
// sized by them.
class PlainButton final : public QPushButton {
 public:
  QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QPushButton::sizeHint(); }
  QSize minimumSizeHint() const override {
    return layout() ? layout()->totalMinimumSize() : QPushButton::minimumSizeHint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

NoteRow::NoteRow(NotesViewModel& model, const core::Note& note, QWidget* parent)
    : QWidget(parent), model_(model), note_(note) {
  setAccessibleName("Note");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(4);

  header_ = new PlainButton;
  header_->setCursor(Qt::PointingHandCursor);
  header_->setAccessibleName("Note moment");
  headerRow_ = new QHBoxLayout(header_);
  headerRow_->setContentsMargins(0, 0, 0, 0);
  headerRow_->setSpacing(6);
  // The header takes the size of what it holds each time its layout runs,
  // which is after a new tag or time text is on screen: a size taken at once
  // would leave out a tag that shows only on the next turn of the event loop.
  // It may be narrower than that, down to what its tags need cut short: a
  // long name must not widen the row past the panel.
  headerRow_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  time_ = new ThemedLabel("", ThemeColor::goldText, Theme::mono(11, QFont::DemiBold));
  time_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Inside a button a label would take the button's text role.
  time_->setForegroundRole(QPalette::WindowText);
  headerRow_->addWidget(time_);
  headerRow_->addStretch(1);
  column_->addWidget(header_, 0, Qt::AlignLeft);
  QObject::connect(header_, &QPushButton::clicked, this, [this] { model_.jumpToNote(note_); });

  field_ = new GrowingTextField("Note", Theme::font(14), 1, 0);
  field_->setAccessibleName("Note text");
  field_->setText(QString::fromStdString(note_.text));
  field_->onEdited = [this](const QString&, const QString& now) {
    if (isViewer()) return;
    const std::string text = now.toStdString();
    if (text != note_.text) model_.changeNoteText(note_, text);
  };
  field_->onSubmit = [this] {
    if (isViewer()) {
      send();
    } else {
      model_.changeNoteText(note_, field_->text().toStdString());
    }
  };
  field_->onFocus = [this](bool focused) {
    if (!focused) send();
  };
  column_->addWidget(field_);
  refresh();
}

NoteRow::~NoteRow() {
  // Leaving the screen offers a viewer's unsent edit once more.
  field_->onFocus = nullptr;
  field_->onEdited = nullptr;
  field_->onSubmit = nullptr;
  send();
}

bool NoteRow::isViewer() const { return model_.role() == Role::viewer; }

void NoteRow::setNote(const core::Note& note) {
  note_ = note;
  refresh();
}

void NoteRow::refresh() {
  time_->setText(QString::fromStdString(core::formatElapsed(note_.anchorTime)));
  auto session = model_.session().get();

  delete speakerTag_;
  speakerTag_ = nullptr;
  if (session && note_.anchorWord && *note_.anchorWord >= 0 &&
      static_cast<std::size_t>(*note_.anchorWord) < session->words()->size()) {
    const auto& word = session->words().get()[static_cast<std::size_t>(*note_.anchorWord)];
    for (const auto& s : session->speakers().get()) {
      if (s.id == word.speakerID) {
        speakerTag_ = Tag::forSpeaker(s, s.displayName());
        break;
      }
    }
  }
  if (speakerTag_) {
    speakerTag_->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow_->insertWidget(1, speakerTag_);
  }
  delete authorTag_;
  authorTag_ = nullptr;
  if (note_.author) {
    auto* author = new Tag(*note_.author, ThemeColor::cream, ThemeColor::goldText, std::string("person.fill"));
    author->allowShortening();
    authorTag_ = author;
    authorTag_->setToolTip(QString::fromStdString("Written in Corvel-Viewer by " + *note_.author));
    headerRow_->insertWidget(speakerTag_ ? 2 : 1, authorTag_);
  }
  header_->setEnabled(note_.anchorWord.has_value());
  header_->setToolTip(note_.anchorWord ? "Show in transcript" : "Written before any speech was transcribed");

  std::optional<core::Citation> citation;
  if (session) {
    for (const auto& c : session->citations().get())
      if (c.noteID == note_.id) citation = c;
  }
  if (citation) {
    if (!status_) {
      status_ = new CitationStatus(*citation);
      column_->insertWidget(1, status_, 0, Qt::AlignLeft);
    } else {
      status_->setCitation(*citation);
    }
  } else if (status_) {
    delete status_;
    status_ = nullptr;
  }
  field_->setEnabled(model_.canChangeNote(note_));
}

void NoteRow::send() {
  if (!isViewer()) return;
  const std::string text = field_->text().toStdString();
  if (text == note_.text) return;
  if (sent_ && *sent_ == text) return;
  if (!model_.canChangeNote(note_)) return;
  sent_ = text;
  model_.changeNoteText(note_, text);
}

std::unique_ptr<QMenu> NoteRow::contextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  if (model_.canChangeNote(note_)) {
    QAction* remove = menu->addAction("Delete Note");
    QObject::connect(remove, &QAction::triggered, this, [this] { model_.removeNote(note_); });
  }
  return menu;
}

void NoteRow::contextMenuEvent(QContextMenuEvent* event) {
  auto menu = contextMenu();
  if (!menu->isEmpty()) menu->exec(event->globalPos());
}

}  // namespace corvel::ui
