// A NotesViewModel whose answers a test (or the screenshot helper) sets by
// hand over a real core::Session and a real ChatState, and which writes down
// every operation called on it. submitNote and sendChat behave as the model's
// do on the recording machine (a note is added, a line is echoed) unless a
// test makes them refuse.
#pragma once

#include <string>
#include <vector>

#include "src/app/notes/chat_room.h"
#include "src/app/ui/notes/notes_view_model.h"

namespace corvel::ui::testing {

// The observable getters return references to the public fields below, so a value a test sets on a
// field is what a view reads through the interface. Those references last only as long as the
// model.
class ScriptedNotesModel final : public NotesViewModel {
 public:
  explicit ScriptedNotesModel(Role role = Role::host);

  // In call order. Questions such as canChangeNote are not logged, and changeNoteText,
  // discardPendingNote and retryCitation leave only their bare names.
  std::vector<std::string> calls;
  std::size_t count(const std::string& name) const;

  // A plain field read afresh by each call: changing it alters later answers but notifies no one.
  Role roleValue;
  // Filled by the constructor. The operations that reach the session do not check for null, so a
  // test that replaces it must set a real one before calling them.
  base::Observable<std::shared_ptr<core::Session>> sessionValue;
  base::Observable<PhaseKind> phaseValue{PhaseKind::recording};
  base::Observable<ViewerState> viewerStateValue{ViewerState::connected};
  base::Observable<core::PendingNotes> pendingValue;
  base::Observable<std::set<base::Uuid>> undeliveredValue;
  base::Observable<std::map<base::Uuid, std::string>> refusedValue;
  base::Observable<std::optional<std::string>> feedValue;
  base::Observable<std::optional<CitationHighlight>> highlightValue;
  // Only what views are told; sendChat does not consult it, and refuseChat is the switch that
  // turns a line away.
  base::Observable<bool> canChatValue{true};
  app::ChatState chatState;
  double clock = 0;
  // Besides answering canAddRoomNote, false makes a viewer's submitNote fail and canChangeNote
  // deny the viewer's own notes. Other roles' notes are unaffected.
  bool canAddRoomNoteAnswer = true;
  // Refuses nothing by itself; a test that wants a reason and a refusal sets this and
  // canAddRoomNoteAnswer together.
  std::optional<std::string> roomNoteBlockerAnswer;
  // Applies to every role, after the call is logged and before the session or the pending notes
  // change.
  bool refuseSubmit = false;
  bool refuseChat = false;
  std::string viewerName = "Vi";
  // Random for each model, so a test that wants a note or chat message to count as the viewer's
  // own must put this id in its authorID.
  base::Uuid viewerID = base::Uuid::random();
  std::vector<std::pair<base::Uuid, std::string>> edits;  // changeNoteText calls

  Role role() const override { return roleValue; }
  const base::Observable<std::shared_ptr<core::Session>>& session() const override { return sessionValue; }
  const base::Observable<PhaseKind>& phase() const override { return phaseValue; }
  bool canEditDuringSession() const override;
  void save() override { calls.push_back("save"); }
  double noteClock() const override { return clock; }
  bool submitNote(const std::string& text, double anchorTime) override;
  bool canChangeNote(const core::Note& note) const override;
  void changeNoteText(const core::Note& note, const std::string& text) override;
  void removeNote(const core::Note& note) override;
  void jumpToNote(const core::Note& note) override { calls.push_back("jumpToNote(" + note.text + ")"); }
  const base::Observable<ViewerState>& viewerState() const override { return viewerStateValue; }
  bool canAddRoomNote() const override { return canAddRoomNoteAnswer; }
  std::optional<std::string> roomNoteBlocker() const override { return roomNoteBlockerAnswer; }
  std::string clientViewerName() const override { return viewerName; }
  const base::Observable<core::PendingNotes>& clientViewerPending() const override { return pendingValue; }
  const base::Observable<std::set<base::Uuid>>& clientViewerUndelivered() const override { return undeliveredValue; }
  const base::Observable<std::map<base::Uuid, std::string>>& clientViewerRefused() const override {
    return refusedValue;
  }
  const base::Observable<std::optional<std::string>>& clientViewerFeed() const override { return feedValue; }
  void discardPendingNote(const base::Uuid& id) override;
  const base::Observable<std::optional<CitationHighlight>>& highlightedCitation() const override {
    return highlightValue;
  }
  void jump(const core::Citation& citation, bool highlight) override;
  void retryCitation(const base::Uuid& id) override;
  app::ChatState& chat() override { return chatState; }
  bool sendChat(const std::string& text) override;
  bool isOwn(const core::ChatMessage& message) const override;
  const base::Observable<bool>& canChat() const override { return canChatValue; }
};

}  // namespace corvel::ui::testing
