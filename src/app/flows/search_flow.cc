/*
 * Turns queries, match steps and jumps to citations or notes into scroll and seek requests on the
 * model's hooks. A new query replaces the results and returns to index 0, stepping moves the
 * index, and both end in showSearchMatch. Scrolling happens in any phase, while seeking first has
 * to pass maySeek.
 */
#include "src/app/flows/search_flow.h"

#include "src/core/session/transcript_queries.h"

namespace corvel::app {

void SearchFlow::queryChanged(const std::string& query) {
  searchResults_.set(core::searchMatches(query, hooks_.session()->words().get()));
  if (searchIndex_.get() != 0) searchIndex_.set(0);
  showSearchMatch();
}

void SearchFlow::nextMatch() {
  const auto n = static_cast<std::int64_t>(searchResults_->size());
  if (n == 0) return;
  searchIndex_.set((searchIndex_.get() + 1) % n);
  showSearchMatch();
}

void SearchFlow::previousMatch() {
  const auto n = static_cast<std::int64_t>(searchResults_->size());
  if (n == 0) return;
  // Adding n keeps the remainder from going negative: with two matches, index 0 gives (0 - 1 + 2)
  // % 2 = 1.
  searchIndex_.set((searchIndex_.get() - 1 + n) % n);
  showSearchMatch();
}

void SearchFlow::showSearchMatch() {
  const auto& results = searchResults_.get();
  const auto index = searchIndex_.get();
  // The index stays 0 when nothing matched, so this check also covers empty results.
  if (index < 0 || index >= static_cast<std::int64_t>(results.size())) return;
  const auto word = results[static_cast<std::size_t>(index)].lower;
  hooks_.requestScroll(word);
  if (!maySeek()) return;
  const auto session = hooks_.session();
  const auto& words = session->words().get();
  // The results date from the last query, so the index is checked against the words as they are
  // now.
  if (word >= 0 && word < static_cast<std::int64_t>(words.size())) {
    hooks_.seek(words[static_cast<std::size_t>(word)].start);
  }
}

bool SearchFlow::maySeek() const {
  return hooks_.phase() == FlowPhase::stopped && (hooks_.hasPlayer() || hooks_.streamsPast());
}

void SearchFlow::jumpToCitation(const core::Citation& citation, bool highlight) {
  if (highlight) hooks_.requestHighlight(citation.id);
  const auto session = hooks_.session();
  if (const auto word = lastWordStartingBy(session->words().get(), citation.time)) {
    hooks_.requestScroll(*word);
  }
  if (maySeek()) hooks_.seek(citation.time);
}

void SearchFlow::jumpToNote(const core::Note& note) {
  if (note.anchorWord) hooks_.requestScroll(*note.anchorWord);
  if (maySeek()) hooks_.seek(note.anchorTime);
}

}  // namespace corvel::app
