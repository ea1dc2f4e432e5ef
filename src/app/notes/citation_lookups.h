// The application model's citation lookups for notes: lookUp() appends a
// searching citation for the note at once and saves, cuts the excerpt that
// ends at the note (four sentences for a source, three for a verse) and the
// speaker of that moment, and runs the lookup on a thread of its own; the
// finished citation comes back to the main thread and replaces the searching
// one (when the session still holds it), and the session is saved.
// retryCitation() deletes a citation and looks its note up again.
//
// Main thread only, like the session; any number of lookups may be in
// flight. A lookup whose owner or session is gone when it ends is dropped.
#pragma once

#include <functional>
#include <memory>

#include "src/app/notes/claude_lookup.h"
#include "src/core/session/session.h"

namespace corvel::app {

class CitationLookups final {
 public:
  static constexpr const char* nothingSaid = "Nothing had been said yet when this note was written.";

  CitationLookups(std::shared_ptr<CitationLookup> lookup, std::function<void()> save);
  ~CitationLookups();

  // Starts a lookup of the kind for the note; gives the new citation's id.
  base::Uuid lookUp(const std::shared_ptr<core::Session>& session, core::Citation::Kind kind, const core::Note& note);
  // Deletes the citation and looks its note up again with the same kind;
  // nothing when the citation or its note is gone.
  void retryCitation(const std::shared_ptr<core::Session>& session, const base::Uuid& id);
  // How many lookups were started.
  int citationLookups() const { return started_; }

 private:
  std::shared_ptr<CitationLookup> lookup_;
  std::function<void()> save_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int started_ = 0;
};

}  // namespace corvel::app
