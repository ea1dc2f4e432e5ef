// Notes: the time a note made now anchors at, and the notes the recording
// machine adds, changes and removes.
#include "src/app/app_model.h"

#include "src/app/media_player.h"
#include "src/capture/audio_input.h"
#include "src/core/session/session.h"

namespace corvel::app {

// While recording or interrupted, the time comes from the audio input's own clock when there is
// one, else from clock_. Once stopped it is the player's position, and playhead_ stands in when no
// player exists.
double AppModel::anchorTime() const {
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return audio_ ? audio_->clock() : clock_.get();
  if (k == Phase::Kind::stopped) return player_ ? player_->currentTime() : playhead_.get();
  return clock_.get();
}

double AppModel::noteClock() const {
  if (phase_->kind == Phase::Kind::stopped && player_) return player_->currentTime();
  return clock_.get();
}

void AppModel::addNote(const std::string& text) {
  if (!canEditDuringSession()) return;
  submitNote(text, anchorTime());
}

// False means only that a viewer may not add notes. Blank text returns true although nothing is
// added or saved.
bool AppModel::submitNote(const std::string& text, double anchorTime) {
  if (role_ == Role::viewer) return false;
  const auto first = text.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string::npos) return true;
  const auto last = text.find_last_not_of(" \t\n\r\v\f");
  // Outer whitespace is cut off: for "  hi " first is 2 and last is 3, so substr(2, 2) keeps "hi".
  const auto note = session_.get()->addNote(text.substr(first, last - first + 1), anchorTime, std::nullopt,
                                            std::nullopt, base::Uuid::random());
  save();
  // Runs after the save, so the note is already handed over for saving when a lookup starts.
  if (const auto kind = core::Citation::kindForNote(note.text)) lookUp(*kind, note);
  return true;
}

bool AppModel::canChangeNote(const core::Note&) const { return role_ != Role::viewer; }

void AppModel::changeNoteText(const core::Note& note, const std::string& text) {
  if (!canChangeNote(note)) return;
  session_.get()->editNote(note.id, text);
  save();
}

void AppModel::removeNote(const core::Note& note) {
  if (!canChangeNote(note)) return;
  session_.get()->deleteNote(note.id);
  save();
}

}  // namespace corvel::app
