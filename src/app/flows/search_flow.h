// Finding text in the transcript and steering the transcript and citation
// views to a place in the session: the matches of the search field's query,
// stepping through them with wrap-around, and jumps to a citation's or a
// note's moment.
//
// Owned by the application model, which keeps the query and hands each
// change of it in; main thread only. Scroll and highlight requests go to the
// model (ModelHooks), which gives each a fresh token. A jump seeks playback
// only while a finished session is shown with its player (or streamed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/app/flows/model_hooks.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/core/session/session_data.h"

namespace corvel::app {

class SearchFlow final {
 public:
  explicit SearchFlow(ModelHooks hooks) : hooks_(std::move(hooks)) {}

  const base::Observable<std::vector<core::WordRange>>& searchResults() const { return searchResults_; }
  const base::Observable<std::int64_t>& searchIndex() const { return searchIndex_; }
  const base::Observable<std::int64_t>& searchFocusToken() const { return searchFocusToken_; }

  // Runs the search for a query that changed and shows its first match.
  void queryChanged(const std::string& query);
  // "Find in Transcript": the search field takes focus.
  void requestSearchFocus() { searchFocusToken_.set(searchFocusToken_.get() + 1); }
  void nextMatch();
  void previousMatch();
  void jumpToCitation(const core::Citation& citation, bool highlight);
  void jumpToNote(const core::Note& note);

 private:
  void showSearchMatch();
  bool maySeek() const;

  ModelHooks hooks_;
  base::Observable<std::vector<core::WordRange>> searchResults_;
  base::Observable<std::int64_t> searchIndex_{0};
  base::Observable<std::int64_t> searchFocusToken_{0};
};

}  // namespace corvel::app
