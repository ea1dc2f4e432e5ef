// One note of the session in the notes panel: its moment (a button that
// jumps there), who was speaking then, who wrote it when a viewer did, the
// state of its citation lookup, and its text in a field edited in place.
// On the recording machine every keystroke is stored and saved; on a viewer
// only its own notes can be changed, and a change is sent once the user is
// done with it (Return, leaving the field, or the row leaving the screen),
// each distinct text once.
//
// The panel keeps one row per note id and hands it the note again at every
// change; the field's text is taken from the note only when the row is made.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "src/core/session/session_data.h"

class QMenu;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace corvel::ui {

class NotesViewModel;
class GrowingTextField;
class CitationStatus;
class ThemedLabel;

class NoteRow final : public QWidget {
 public:
  NoteRow(NotesViewModel& model, const core::Note& note, QWidget* parent = nullptr);
  ~NoteRow() override;

  // The note as the session has it now; redraws everything but the field.
  void setNote(const core::Note& note);
  void setValue(const core::Note& note) { setNote(note); }
  const core::Note& note() const { return note_; }
  GrowingTextField* field() const { return field_; }
  QPushButton* header() const { return header_; }
  CitationStatus* status() const { return status_; }
  // The row's context menu as it stands now (empty when the note may not change).
  std::unique_ptr<QMenu> contextMenu();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void send();
  void refresh();
  bool isViewer() const;

  NotesViewModel& model_;
  core::Note note_;
  std::optional<std::string> sent_;
  QPushButton* header_ = nullptr;
  QHBoxLayout* headerRow_ = nullptr;
  ThemedLabel* time_ = nullptr;
  QWidget* speakerTag_ = nullptr;
  QWidget* authorTag_ = nullptr;
  CitationStatus* status_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  GrowingTextField* field_ = nullptr;
};

}  // namespace corvel::ui
