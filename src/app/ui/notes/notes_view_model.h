// What the notes, citations and chat views read and call of the application
// model: the narrow set of its members these views use, under the model's
// own names. The views hold a NotesViewModel& and nothing of the model's
// data; they subscribe to the observables they show and call the operations
// on input. An adapter over the application model forwards each member;
// tests drive a scripted one.
//
// Values that the model derives (canAddRoomNote, roomNoteBlocker,
// canEditDuringSession, canChangeNote) are read when the views render; the
// views render again when phase(), viewerState() or clientViewerFeed()
// change, which is all those values follow.
//
// Main thread only, like the model. Qt-free.
#pragma once

#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>

#include "src/app/notes/chat_state.h"
#include "src/app/ui/shell_model.h"
#include "src/base/observable.h"
#include "src/core/link/viewer_live_state.h"
#include "src/core/session/session.h"

namespace corvel::ui {

// A request to frame a citation's card: the citation and a token drawn
// afresh for every request, so two requests for one card still differ.
struct CitationHighlight {
  base::Uuid id;
  base::Uuid token;
  bool operator==(const CitationHighlight&) const = default;
};

class NotesViewModel {
 public:
  virtual ~NotesViewModel() = default;

  // ---- Model and role -------------------------------------------------------
  // clientViewer.role
  virtual Role role() const = 0;
  virtual const base::Observable<std::shared_ptr<core::Session>>& session() const = 0;
  virtual const base::Observable<PhaseKind>& phase() const = 0;
  virtual bool canEditDuringSession() const = 0;
  virtual void save() = 0;

  // ---- Notes -------------------------------------------------------------------
  virtual double noteClock() const = 0;
  virtual bool submitNote(const std::string& text, double anchorTime) = 0;
  virtual bool canChangeNote(const core::Note& note) const = 0;
  virtual void changeNoteText(const core::Note& note, const std::string& text) = 0;
  virtual void removeNote(const core::Note& note) = 0;
  // jump(to: note): scrolls the transcript to the note's word, seeks playback.
  virtual void jumpToNote(const core::Note& note) = 0;

  // ---- The viewer's side of the client room ----------------------------------------
  virtual const base::Observable<ViewerState>& viewerState() const = 0;
  virtual bool canAddRoomNote() const = 0;
  virtual std::optional<std::string> roomNoteBlocker() const = 0;
  // clientViewer.name
  virtual std::string clientViewerName() const = 0;
  // clientViewer.pending, clientViewer.undelivered and the folder of the past
  // session clientViewer.feed shows (none for the live session).
  virtual const base::Observable<core::PendingNotes>& clientViewerPending() const = 0;
  virtual const base::Observable<std::set<base::Uuid>>& clientViewerUndelivered() const = 0;
  // clientViewer.refused: pending notes the host said it did not add, and why.
  virtual const base::Observable<std::map<base::Uuid, std::string>>& clientViewerRefused() const = 0;
  virtual const base::Observable<std::optional<std::string>>& clientViewerFeed() const = 0;
  virtual void discardPendingNote(const base::Uuid& id) = 0;

  // ---- Citations -------------------------------------------------------------------
  virtual const base::Observable<std::optional<CitationHighlight>>& highlightedCitation() const = 0;
  // jump(to: citation, highlight:)
  virtual void jump(const core::Citation& citation, bool highlight) = 0;
  virtual void retryCitation(const base::Uuid& id) = 0;

  // ---- Chat ----------------------------------------------------------------------------
  virtual app::ChatState& chat() = 0;
  // True when the line went out; the panel keeps the draft otherwise.
  virtual bool sendChat(const std::string& text) = 0;
  virtual bool isOwn(const core::ChatMessage& message) const = 0;
  virtual const base::Observable<bool>& canChat() const = 0;
};

}  // namespace corvel::ui
