// The notes, citations and chat views' view of the application model
// (ui::NotesViewModel) forwarded to one AppModel. The phase and the
// citation highlight, which these views see without the model's payloads,
// are mirrored and kept in step.
//
// With the model's client room, notes go through it in both roles (a
// viewer's as requests to the host, pending until they come back), the
// viewer's connection, pending and undelivered notes are the room's, and
// the chat sends through the room's current link. Without a room this is
// the recording machine's road only: no room notes, and a chat without a
// link that takes no line (canChat stays false), so a draft is never lost.
//
// Main thread only, like the model. The model outlives the adapter.
#pragma once

#include <memory>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/notes/chat_room.h"
#include "src/app/room/client_room.h"
#include "src/app/ui/notes/notes_view_model.h"

namespace corvel::app {

class AppNotesModel final : public ui::NotesViewModel {
 public:
  // `room` (none: no client room) outlives the adapter.
  AppNotesModel(AppModel& model, ui::Role role, ClientRoom* room = nullptr);
  ~AppNotesModel() override;

  ui::Role role() const override { return role_; }
  const base::Observable<std::shared_ptr<core::Session>>& session() const override { return model_.session(); }
  const base::Observable<ui::PhaseKind>& phase() const override { return phase_; }
  bool canEditDuringSession() const override { return model_.canEditDuringSession(); }
  void save() override { model_.save(); }

  double noteClock() const override { return clientRoom_ ? clientRoom_->noteClock() : model_.noteClock(); }
  bool submitNote(const std::string& text, double anchorTime) override;
  bool canChangeNote(const core::Note& note) const override;
  void changeNoteText(const core::Note& note, const std::string& text) override;
  void removeNote(const core::Note& note) override;
  void jumpToNote(const core::Note& note) override { model_.jumpTo(note); }

  const base::Observable<ui::ViewerState>& viewerState() const override { return viewerState_; }
  bool canAddRoomNote() const override { return clientRoom_ && clientRoom_->canAddRoomNote(); }
  std::optional<std::string> roomNoteBlocker() const override {
    return clientRoom_ ? clientRoom_->roomNoteBlocker() : std::nullopt;
  }
  std::string clientViewerName() const override { return clientRoom_ ? clientRoom_->clientViewer().name.get() : ""; }
  const base::Observable<core::PendingNotes>& clientViewerPending() const override {
    return clientRoom_ ? clientRoom_->clientViewer().pending : pending_;
  }
  const base::Observable<std::set<base::Uuid>>& clientViewerUndelivered() const override {
    return clientRoom_ ? clientRoom_->clientViewer().undelivered : undelivered_;
  }
  const base::Observable<std::map<base::Uuid, std::string>>& clientViewerRefused() const override {
    return clientRoom_ ? clientRoom_->clientViewer().refused : refused_;
  }
  const base::Observable<std::optional<std::string>>& clientViewerFeed() const override { return feed_; }
  void discardPendingNote(const base::Uuid& id) override {
    if (clientRoom_) clientRoom_->discardPendingNote(id);
  }

  const base::Observable<std::optional<ui::CitationHighlight>>& highlightedCitation() const override {
    return highlightedCitation_;
  }
  void jump(const core::Citation& citation, bool highlight) override { model_.jumpTo(citation, highlight); }
  void retryCitation(const base::Uuid& id) override { model_.retryCitation(id); }

  ChatState& chat() override { return chat_; }
  bool sendChat(const std::string& text) override { return room_.sendChat(text); }
  bool isOwn(const core::ChatMessage& message) const override { return room_.isOwn(message); }
  const base::Observable<bool>& canChat() const override { return room_.canChat(); }
  // The chat's routing, for the client room to link.
  ChatRoom& room() { return room_; }

 private:
  AppModel& model_;
  ui::Role role_;
  ClientRoom* clientRoom_;
  base::Observable<ui::PhaseKind> phase_;
  base::Observable<std::optional<ui::CitationHighlight>> highlightedCitation_;
  base::Observable<ui::ViewerState> viewerState_{ui::ViewerState::disconnected};
  base::Observable<core::PendingNotes> pending_;
  base::Observable<std::set<base::Uuid>> undelivered_;
  base::Observable<std::map<base::Uuid, std::string>> refused_;
  base::Observable<std::optional<std::string>> feed_;
  ChatState chat_;
  ChatRoom room_;
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace corvel::app
