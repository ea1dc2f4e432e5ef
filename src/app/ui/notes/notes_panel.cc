/*
 * Keeps a list of note rows in step with the session and runs the entry field below it. Changes
 * reach it through subscriptions: most end in rebuild(), which matches the rows to the current
 * notes, or refreshEntry(), which redraws the status line and field, while a new session first
 * goes through bindSession() to renew the per-session subscriptions. Typing travels the other way:
 * the field's callbacks set the draft's anchor, and commit() hands text and anchor to the model.
 * The panel adds no row itself on commit; the row appears once the session's notes or the pending
 * notes report a change.
 */
#include "src/app/ui/notes/notes_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/list_scroll.h"
#include "src/app/ui/notes/note_row.h"
#include "src/app/ui/notes/notes_view_model.h"
#include "src/app/ui/notes/pending_note_row.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/themed.h"
#include "src/core/export/time_format.h"

namespace corvel::ui {

NotesPanel::NotesPanel(NotesViewModel& model, QWidget* parent) : RoundedBox(ThemeColor::card, 14, parent), model_(model) {
  setAccessibleName("Notes panel");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  column->addWidget(new Tag("Notes", ThemeColor::headingFill, ThemeColor::headingText), 0, Qt::AlignLeft);

  auto* listArea = new QWidget;
  auto* layers = new QGridLayout(listArea);
  layers->setContentsMargins(0, 0, 0, 0);
  rowsBox_ = new QWidget;
  rows_ = new QVBoxLayout(rowsBox_);
  rows_->setContentsMargins(0, 2, 0, 2);
  rows_->setSpacing(14);
  // The stretch stays behind the rows, since rebuild() inserts each one at its own index from 0
  // up; it takes the spare height, so a short list sits at the top.
  rows_->addStretch(1);
  scroll_ = makeListScroll("Notes", rowsBox_);
  layers->addWidget(scroll_, 0, 0);
  hint_ = new ThemedLabel("Type below and press Return. Type “source” or “verse” to look something up.",
                          ThemeColor::inkSoft, Theme::font(12));
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setWordWrap(true);
  hint_->setContentsMargins(16, 16, 16, 16);
  hint_->setAccessibleName("Notes hint");
  // Shares grid cell 0,0 with the scroll area, so the hint lies over the empty list instead of
  // taking space of its own.
  layers->addWidget(hint_, 0, 0, Qt::AlignCenter);
  column->addWidget(listArea, 1);

  auto* entry = new QVBoxLayout;
  entry->setSpacing(4);
  status_ = new ThemedLabel("", ThemeColor::inkSoft, Theme::font(11));
  status_->setAccessibleName("Note status");
  // The viewer's reason for no notes is a sentence: it wraps rather than clips.
  status_->setWordWrap(true);
  entry->addWidget(status_);
  fieldBox_ = new RoundedBox(ThemeColor::page, 8);
  auto* fieldLayout = new QVBoxLayout(fieldBox_);
  fieldLayout->setContentsMargins(10, 8, 10, 8);
  field_ = new GrowingTextField("New note…", Theme::font(14), 1, 5);
  field_->setAccessibleName("New note");
  fieldLayout->addWidget(field_);
  entry->addWidget(fieldBox_);
  column->addLayout(entry);

  // Only the step from empty to non-empty reads the clock, so later typing leaves the anchor
  // alone. Emptying the field drops the anchor, and the next first character takes a fresh one.
  field_->onEdited = [this](const QString& before, const QString& after) {
    if (before.isEmpty() && !after.isEmpty() && !draftAnchor_) draftAnchor_ = model_.noteClock();
    if (after.isEmpty()) draftAnchor_.reset();
    refreshEntry();
  };
  field_->onSubmit = [this] { commit(); };
  field_->onFocus = [this](bool) { refreshEntry(); };

  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  for (auto* o : {&model_.phase()}) subs_.push_back(o->subscribe([this] { rebuild(); refreshEntry(); }));
  subs_.push_back(model_.viewerState().subscribe([this] { rebuild(); refreshEntry(); }));
  // The feed decides which pending items rebuild() asks for, so a change of feed can add or remove
  // rows even when the pending notes stay the same.
  subs_.push_back(model_.clientViewerFeed().subscribe([this] { rebuild(); }));
  subs_.push_back(model_.clientViewerPending().subscribe([this] { rebuild(); }));
  // Delivery state alters how a pending row looks, not which rows exist, so the rows are refreshed
  // in place without a rebuild.
  subs_.push_back(model_.clientViewerUndelivered().subscribe([this] {
    for (auto& [id, row] : pendingRows_) row->refresh();
  }));
  subs_.push_back(model_.clientViewerRefused().subscribe([this] {
    for (auto& [id, row] : pendingRows_) row->refresh();
  }));
  bindSession();
  // Set after the first fill, so that notes already there when the panel is made do not scroll the
  // list to its end.
  built_ = true;
}

NotesPanel::~NotesPanel() {
  // The field outlives this body (Qt deletes children later) and may lose
  // the focus as it goes: it must not call back into a panel being torn down.
  field_->onEdited = nullptr;
  field_->onSubmit = nullptr;
  field_->onFocus = nullptr;
  subs_.clear();
  sessionSubs_.clear();
}

bool NotesPanel::isViewer() const { return model_.role() == Role::viewer; }

// Runs once from the constructor and again at every change of session. The old subscriptions go
// first, then the note rows, and the map is emptied before rebuild() so that no old row is matched
// to a note of the new session. Pending rows are left for rebuild() to sort out.
void NotesPanel::bindSession() {
  sessionSubs_.clear();
  // Rows of another session go; their fields were that session's.
  for (auto& [id, row] : noteRows_) row->deleteLater();
  noteRows_.clear();
  if (auto session = model_.session().get()) {
    for (const auto* o : {&session->notes()}) sessionSubs_.push_back(o->subscribe([this] { rebuild(); }));
    // A row's header shows the speaker at its anchor word and its citation state, so changes to
    // citations, words or speakers must reach the rows too, not only changes to the notes.
    sessionSubs_.push_back(session->citations().subscribe([this] { rebuild(); }));
    sessionSubs_.push_back(session->words().subscribe([this] { rebuild(); }));
    sessionSubs_.push_back(session->speakers().subscribe([this] { rebuild(); }));
  }
  rebuild();
  refreshEntry();
}

void NotesPanel::rebuild() {
  auto session = model_.session().get();
  std::vector<core::Note> notes = session ? session->notes().get() : std::vector<core::Note>{};
  std::vector<core::PendingNotes::Item> pending;
  if (isViewer()) {
    for (const auto& item : model_.clientViewerPending()->items(model_.clientViewerFeed().get())) {
      // Once the session holds a note under the pending item's id, the item is left out, so the
      // same note is not listed twice while it is still among the pending ones.
      if (std::none_of(notes.begin(), notes.end(), [&](const core::Note& n) { return n.id == item.id; })) {
        pending.push_back(item);
      }
    }
  }

  std::vector<QWidget*> ordered;
  order_.clear();
  // Rows stay with their note (a row's field keeps what is typed in it);
  // rows left over belong to notes that are gone.
  const auto reconcile = [&](auto& rows, const auto& values, auto make) {
    // Rows still wanted move from the old map to this one, so whatever remains in the old map
    // after the loop has no value any more.
    std::remove_reference_t<decltype(rows)> kept;
    for (const auto& value : values) {
      auto it = rows.find(value.id);
      auto* row = it == rows.end() ? make(value) : it->second;
      if (it != rows.end()) {
        rows.erase(it);
        row->setValue(value);
      }
      kept[value.id] = row;
      ordered.push_back(row);
      order_.push_back(value.id);
    }
    // A row may be the sender of the change (its context menu), so it goes
    // once that has returned.
    for (auto& [id, row] : rows) {
      row->hide();
      row->deleteLater();
    }
    rows = std::move(kept);
  };
  reconcile(noteRows_, notes, [this](const core::Note& n) { return new NoteRow(model_, n); });
  reconcile(pendingRows_, pending, [this](const core::PendingNotes::Item& i) { return new PendingNoteRow(model_, i); });
  // Slots below i are already right, so a misplaced row can only sit further down or not be in the
  // layout yet. With A, B, C and B gone, B is hidden but still in the layout: A stays at 0, C is
  // found at 2 and moved to 1, and B slides behind it.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const int at = rows_->indexOf(ordered[i]);
    if (at != static_cast<int>(i)) {
      if (at >= 0) rows_->removeWidget(ordered[i]);
      rows_->insertWidget(static_cast<int>(i), ordered[i]);
    }
    ordered[i]->show();
  }
  const bool empty = ordered.empty();
  // isHidden() tells whether the hint itself was hidden, whatever its parents' state, so this also
  // works before the panel is on screen.
  if (hint_->isHidden() == empty) hint_->setVisible(empty);

  const std::size_t count = ordered.size();
  // Scrolls only when the list grew. An edit keeps the count, and so does a pending row giving way
  // to its note, so neither moves the list under the user. The scroll waits for the next turn of
  // the event loop because a new row has no settled position yet.
  if (built_ && count > rowCount_ && !ordered.empty()) {
    QWidget* last = ordered.back();
    QTimer::singleShot(0, scroll_, [this, last] {
      if (pendingRows_.empty() && noteRows_.empty()) return;
      scroll_->ensureWidgetVisible(last, 0, 0);
    });
  }
  rowCount_ = count;
}

void NotesPanel::refreshEntry() {
  // A viewer's blocker takes the status line ahead of the draft's anchor. The anchor itself is
  // kept, so its text returns when the blocker goes.
  std::optional<std::string> blocker = isViewer() ? model_.roomNoteBlocker() : std::nullopt;
  if (blocker) {
    status_->setColor(ThemeColor::goldText);
    status_->setFont(Theme::font(11, QFont::DemiBold));
    status_->setText(QString::fromStdString(*blocker));
  } else if (draftAnchor_) {
    status_->setColor(ThemeColor::inkSoft);
    status_->setFont(Theme::font(11));
    status_->setText(QString::fromStdString("Linked to " + core::formatElapsed(*draftAnchor_)));
  } else {
    status_->setText("");
  }
  status_->setVisible(!status_->text().isEmpty());
  const bool enabled = isViewer() ? model_.canAddRoomNote() : model_.canEditDuringSession();
  field_->setEnabled(enabled);
  fieldBox_->setBorder(field_->hasFocus() ? RoundedBox::Border{ThemeColor::gold, 1, 1.5}
                                          : RoundedBox::Border{ThemeColor::deepSage, 0.25, 1});
}

void NotesPanel::commit() {
  // Return in an empty field finds no anchor, so the present clock is used; whether such a note is
  // accepted is for the model to say.
  const double anchor = draftAnchor_ ? *draftAnchor_ : model_.noteClock();
  if (!model_.submitNote(field_->text().toStdString(), anchor)) return;
  field_->setText("");
  draftAnchor_.reset();
  field_->setFocus();
  refreshEntry();
}

QString NotesPanel::statusLine() const { return status_->isHidden() ? QString() : status_->text(); }

bool NotesPanel::showsHint() const { return !hint_->isHidden(); }

NoteRow* NotesPanel::noteRow(const base::Uuid& id) const {
  auto it = noteRows_.find(id);
  return it == noteRows_.end() ? nullptr : it->second;
}

PendingNoteRow* NotesPanel::pendingRow(const base::Uuid& id) const {
  auto it = pendingRows_.find(id);
  return it == pendingRows_.end() ? nullptr : it->second;
}

}  // namespace corvel::ui
