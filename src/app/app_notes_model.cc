/*
 * Routes changes to notes to the client room when there is one and to the model otherwise, and
 * keeps reduced copies of the state of both for the views. The constructor fills each copy once
 * and then subscribes the same lambda to its sources, so the copies are right before the first
 * change arrives. The destructor detaches the chat and then drops the subscriptions, whose lambdas
 * write to this object.
 */
#include "src/app/app_notes_model.h"

#include "src/app/app_shell_model.h"

namespace corvel::app {

namespace {

// Only a viewer with a room has an id of its own in the chat; a host, or a viewer without a room,
// gets nullopt.
std::optional<base::Uuid> chatViewerID(ui::Role role, ClientRoom* room) {
  if (role != ui::Role::viewer || room == nullptr) return std::nullopt;
  return room->clientViewer().viewerID;
}

}  // namespace

AppNotesModel::AppNotesModel(AppModel& model, ui::Role role, ClientRoom* room)
    : model_(model), role_(role), clientRoom_(room),
      // Others' lines show in the recording machine's room status line.
      room_(chat_, chatViewerID(role, room), [room](const std::string& line) {
        if (room != nullptr) room->showRoomStatus(line);
      }) {
  const auto mirror = [this] {
    phase_.set(AppShellModel::kindOf(model_.phase().get()));
    const auto& h = model_.highlightedCitation().get();
    highlightedCitation_.set(h ? std::optional<ui::CitationHighlight>(ui::CitationHighlight{h->id, h->token})
                               : std::nullopt);
  };
  mirror();
  subscriptions_.push_back(model_.phase().subscribe(mirror));
  subscriptions_.push_back(model_.highlightedCitation().subscribe(mirror));
  if (clientRoom_ == nullptr) return;
  auto& viewer = clientRoom_->clientViewer();
  const auto mirrorViewer = [this] {
    auto& v = clientRoom_->clientViewer();
    // Converts by number, so ui::ViewerState and the viewer's state kinds must keep matching
    // values; reordering one of them alone would show the wrong state.
    viewerState_.set(static_cast<ui::ViewerState>(v.state.get().kind));
    // A feed showing anything but a folder gives a null pointer here and clears feed_.
    const auto* folder = std::get_if<core::ViewerFeed::Folder>(&v.feed->showing());
    feed_.set(folder ? std::optional<std::string>(folder->name) : std::nullopt);
  };
  mirrorViewer();
  subscriptions_.push_back(viewer.state.subscribe(mirrorViewer));
  subscriptions_.push_back(viewer.feed.subscribe(mirrorViewer));
  clientRoom_->attachChat(&room_);
}

AppNotesModel::~AppNotesModel() {
  if (clientRoom_ != nullptr) clientRoom_->detachChat(&room_);
  subscriptions_.clear();
}

bool AppNotesModel::submitNote(const std::string& text, double anchorTime) {
  return clientRoom_ ? clientRoom_->submitNote(text, anchorTime) : model_.submitNote(text, anchorTime);
}

bool AppNotesModel::canChangeNote(const core::Note& note) const {
  return clientRoom_ ? clientRoom_->canChangeNote(note) : model_.canChangeNote(note);
}

void AppNotesModel::changeNoteText(const core::Note& note, const std::string& text) {
  if (clientRoom_) {
    clientRoom_->changeNoteText(note, text);
  } else {
    model_.changeNoteText(note, text);
  }
}

void AppNotesModel::removeNote(const core::Note& note) {
  if (clientRoom_) {
    clientRoom_->removeNote(note);
  } else {
    model_.removeNote(note);
  }
}

}  // namespace corvel::app
