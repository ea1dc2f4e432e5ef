// The model's transcript operations: search and navigation, takes and
// speakers, citation lookups, the improved transcript and speaker clean-up,
// each forwarded to its component.
#include "src/app/app_model_flows.h"

namespace corvel::app {

// Hands back the search component's own observable by reference, so a subscriber is attached to
// the source and no copy here can fall behind it. flows_ and its components are dereferenced
// without a test and must exist before any of these calls.
const base::Observable<std::vector<base::IndexRange>>& AppModel::searchResults() const {
  return flows_->search->searchResults();
}
const base::Observable<std::int64_t>& AppModel::searchIndex() const { return flows_->search->searchIndex(); }
const base::Observable<std::int64_t>& AppModel::searchFocusToken() const {
  return flows_->search->searchFocusToken();
}
// Only asks for the search focus; the matches themselves are stepped through by nextMatch and
// previousMatch.
void AppModel::findInTranscript() { flows_->search->requestSearchFocus(); }
void AppModel::nextMatch() { flows_->search->nextMatch(); }
void AppModel::previousMatch() { flows_->search->previousMatch(); }
void AppModel::jumpTo(const core::Citation& citation, bool highlight) {
  flows_->search->jumpToCitation(citation, highlight);
}
void AppModel::jumpTo(const core::Note& note) { flows_->search->jumpToNote(note); }

void AppModel::markTake(core::TakeMark::Kind kind) { flows_->edits->markTake(kind); }
// Passes on the caller's word position; the overload above gives none and leaves the place of the
// mark to the edits component.
void AppModel::markTake(core::TakeMark::Kind kind, std::int64_t beforeWord) {
  flows_->edits->markTake(kind, beforeWord);
}
bool AppModel::canMarkTake() const { return flows_->edits->canMarkTake(); }
void AppModel::rename(const base::Uuid& speaker, const std::string& name) { flows_->edits->rename(speaker, name); }
void AppModel::changeSpeaker(std::int64_t lineAt, const base::Uuid& speaker) {
  flows_->edits->changeSpeaker(lineAt, speaker);
}

void AppModel::lookUp(core::Citation::Kind kind, const core::Note& note) { flows_->citations->lookUp(kind, note); }
void AppModel::retryCitation(const base::Uuid& id) { flows_->citations->retryCitation(id); }

// A plain answer for this moment, not an observable: a caller has to ask again to see it change.
bool AppModel::canImproveTranscript() const { return flows_->improved->canImproveTranscript(); }
void AppModel::startImproving(const std::filesystem::path& folder) { flows_->improved->startImproving(folder); }
bool AppModel::canUseLiveTranscript() const { return flows_->improved->canUseLiveTranscript(); }
void AppModel::useLiveTranscript() { flows_->improved->useLiveTranscript(); }

void AppModel::cleanUpSpeakers() {
  // Its models did not load at launch (the alert said so): clean-up is off.
  if (!speakerCleanup_) return;
  flows_->cleanup->cleanUpSpeakers();
}
// Not tied to speakerCleanup_ as cleanUpSpeakers is, so an undo is forwarded even when clean-up
// itself is off.
void AppModel::undoCleanup() { flows_->cleanup->undoCleanup(); }

}  // namespace corvel::app
