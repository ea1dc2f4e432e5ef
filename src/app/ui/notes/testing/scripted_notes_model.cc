/*
 * Carries out note, citation and chat operations against real state held in the model. Every
 * operation here that changes something logs its call before anything else, so refused and ignored
 * calls are counted too. The role then picks the path for new text: a viewer's goes to a pending
 * list, another role's straight into the session or the chat messages.
 */
#include "src/app/ui/notes/testing/scripted_notes_model.h"

#include <algorithm>

#include "src/core/link/chat.h"

namespace corvel::ui::testing {

ScriptedNotesModel::ScriptedNotesModel(Role role) : roleValue(role) {
  sessionValue.set(std::make_shared<core::Session>());
}

// Compares whole log entries, arguments included: after submitNote("hi"), count("submitNote") is 0
// and count("submitNote(hi)") is 1.
std::size_t ScriptedNotesModel::count(const std::string& name) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

bool ScriptedNotesModel::canEditDuringSession() const {
  const auto p = phaseValue.get();
  return roleValue != Role::viewer &&
         (p == PhaseKind::recording || p == PhaseKind::interrupted || p == PhaseKind::stopped);
}

bool ScriptedNotesModel::submitNote(const std::string& text, double anchorTime) {
  calls.push_back("submitNote(" + text + ")");
  if (refuseSubmit) return false;
  std::string trimmed = text;
  trimmed.erase(0, trimmed.find_first_not_of(" \n\t"));
  // All-blank text is already empty here, so npos + 1 wraps to 0 and nothing is erased. For "
  // hi\n" the line above leaves "hi\n", and erase(2) gives "hi".
  trimmed.erase(trimmed.find_last_not_of(" \n\t") + 1);
  if (roleValue == Role::viewer) {
    if (trimmed.empty() || !canAddRoomNoteAnswer) return false;
    core::PendingNotes pending = pendingValue.get();
    pending.sent(core::NoteRequest{base::Uuid::random(), trimmed, std::max(0.0, anchorTime), feedValue.get()}, 0);
    pendingValue.set(pending);
    return true;
  }
  // Blank text adds nothing here yet still returns true, while a viewer's blank text returns
  // false.
  if (!trimmed.empty()) {
    sessionValue.get()->addNote(trimmed, anchorTime, std::nullopt, std::nullopt, base::Uuid::random());
  }
  return true;
}

bool ScriptedNotesModel::canChangeNote(const core::Note& note) const {
  return roleValue != Role::viewer || (note.authorID == viewerID && canAddRoomNoteAnswer);
}

void ScriptedNotesModel::changeNoteText(const core::Note& note, const std::string& text) {
  calls.push_back("changeNoteText");
  edits.emplace_back(note.id, text);
  // A viewer's change stays in the log and in edits; the session is not touched.
  if (roleValue != Role::viewer) sessionValue.get()->editNote(note.id, text);
}

void ScriptedNotesModel::removeNote(const core::Note& note) {
  calls.push_back("removeNote(" + note.text + ")");
  sessionValue.get()->deleteNote(note.id);
}

void ScriptedNotesModel::discardPendingNote(const base::Uuid& id) {
  calls.push_back("discardPendingNote");
  core::PendingNotes pending = pendingValue.get();
  pending.discard(id);
  pendingValue.set(pending);
  auto undelivered = undeliveredValue.get();
  undelivered.erase(id);
  undeliveredValue.set(undelivered);
}

void ScriptedNotesModel::jump(const core::Citation& citation, bool highlight) {
  calls.push_back(std::string("jump(") + (highlight ? "highlight" : "plain") + ")");
  // The fresh id makes two jumps to one citation set different values. A plain jump leaves the
  // previous highlight in place.
  if (highlight) highlightValue.set(CitationHighlight{citation.id, base::Uuid::random()});
}

void ScriptedNotesModel::retryCitation(const base::Uuid& id) {
  calls.push_back("retryCitation");
  auto session = sessionValue.get();
  const auto& list = session->citations().get();
  auto it = std::find_if(list.begin(), list.end(), [&](const core::Citation& c) { return c.id == id; });
  if (it == list.end()) return;
  // Built before the deletion, because `it` points into the session's own list. The retry gets a
  // new id, so the old id no longer finds it.
  core::Citation again(base::Uuid::random(), it->kind, it->noteID, it->time, it->speakerID, it->excerpt,
                       core::Citation::Status::searching);
  session->deleteCitation(id);
  session->addCitation(again);
}

bool ScriptedNotesModel::sendChat(const std::string& text) {
  calls.push_back("sendChat(" + text + ")");
  if (refuseChat) return false;
  auto cleaned = core::ChatLog::clean(text);
  if (!cleaned) return false;
  if (roleValue == Role::viewer) {
    chatState.pending.modify([&](auto& list) { list.push_back({base::Uuid::random(), *cleaned, base::Date::now()}); });
  } else {
    chatState.messages.modify([&](auto& list) {
      list.push_back(core::ChatMessage{base::Uuid::random(), "Studio", std::nullopt, *cleaned, base::Date::now()});
    });
  }
  return true;
}

bool ScriptedNotesModel::isOwn(const core::ChatMessage& message) const {
  // Outside the viewer role a line is own when it has no author id, which is how sendChat writes
  // it.
  return roleValue == Role::viewer ? message.authorID == viewerID : !message.authorID.has_value();
}

}  // namespace corvel::ui::testing
