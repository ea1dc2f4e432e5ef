// On a viewer, a note this viewer sent to the recording machine that has not
// come back in the session yet: faded while it waits, marked "Not delivered"
// once it has waited 10 seconds or the host said it did not add it (with the
// host's reason under it), and discarded from its context menu.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "src/core/link/viewer_live_state.h"

class QMenu;

namespace corvel::ui {

class NotesViewModel;
class ThemedLabel;

class PendingNoteRow final : public QWidget {
 public:
  PendingNoteRow(NotesViewModel& model, const core::PendingNotes::Item& item, QWidget* parent = nullptr);
  void setItem(const core::PendingNotes::Item& item);
  void setValue(const core::PendingNotes::Item& item) { setItem(item); }
  // Reads clientViewer.undelivered again.
  void refresh();
  bool undelivered() const { return undelivered_; }
  // The host's reason for not adding it, when it gave one.
  std::optional<std::string> refusal() const { return refusal_; }
  double opacity() const { return undelivered_ ? 0.8 : 0.5; }
  std::unique_ptr<QMenu> contextMenu();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  NotesViewModel& model_;
  core::PendingNotes::Item item_;
  bool undelivered_ = false;
  std::optional<std::string> refusal_;
  ThemedLabel* reason_ = nullptr;
  ThemedLabel* time_ = nullptr;
  QWidget* warning_ = nullptr;
  ThemedLabel* text_ = nullptr;
};

}  // namespace corvel::ui
