// The sidebar's notes card: the session's notes (one NoteRow each), then on
// a viewer its own notes still on their way (PendingNoteRow), and the entry
// field. A note is anchored to the moment its first character was typed; a
// note whose whole text is "source" or "verse" has the model look that
// moment up. The panel keeps only interaction state (the draft, its anchor);
// a refused commit keeps both.
//
// Main thread only.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "src/app/ui/notes/rounded_box.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace corvel::ui {

class NotesViewModel;
class NoteRow;
class PendingNoteRow;
class GrowingTextField;
class ThemedLabel;

class NotesPanel final : public RoundedBox {
 public:
  explicit NotesPanel(NotesViewModel& model, QWidget* parent = nullptr);
  ~NotesPanel() override;

  GrowingTextField* field() const { return field_; }
  const std::optional<double>& draftAnchor() const { return draftAnchor_; }
  // The status line above the field; empty when none is shown.
  QString statusLine() const;
  bool showsHint() const;
  NoteRow* noteRow(const base::Uuid& id) const;
  PendingNoteRow* pendingRow(const base::Uuid& id) const;
  // Row ids top to bottom.
  std::vector<base::Uuid> rowOrder() const { return order_; }
  QScrollArea* list() const { return scroll_; }

 private:
  void bindSession();
  void rebuild();
  void refreshEntry();
  void commit();
  bool isViewer() const;

  NotesViewModel& model_;
  QScrollArea* scroll_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QLabel* hint_ = nullptr;
  ThemedLabel* status_ = nullptr;
  RoundedBox* fieldBox_ = nullptr;
  GrowingTextField* field_ = nullptr;
  std::optional<double> draftAnchor_;
  std::map<base::Uuid, NoteRow*> noteRows_;
  std::map<base::Uuid, PendingNoteRow*> pendingRows_;
  std::vector<base::Uuid> order_;
  std::size_t rowCount_ = 0;
  bool built_ = false;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
};

}  // namespace corvel::ui
