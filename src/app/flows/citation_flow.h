// Citation lookups: a note whose whole text is "source" or "verse" gets a
// citation in the searching state at once; the excerpt spoken up to the
// note's moment is cut (after a 2 s wait when the note came during a
// recording, so that the last words can arrive), sent to the lookup, and the
// answer or the failure is written into the citation and saved. A failed
// citation can be looked up again.
//
// Owned by the application model; its operations and results run on the
// main thread; each request runs on a thread of its own. A lookup keeps the
// session object and folder it started with: when another session was
// opened meanwhile, the answer goes into the first session and its own
// folder (a merging save), never into the one on screen. The count of
// lookups in flight is the model's (ModelHooks). Destroying the flow
// waits for requests in flight and drops their results.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "src/app/flows/citation_lookup.h"
#include "src/app/flows/model_hooks.h"
#include "src/base/dispatch_queue.h"

namespace corvel::app {

class CitationFlow final {
 public:
  // The wait before cutting the excerpt of a note written while recording.
  static constexpr double recordingWait = 2.0;

  CitationFlow(ModelHooks hooks, std::shared_ptr<CitationLookup> lookup);
  ~CitationFlow();
  CitationFlow(const CitationFlow&) = delete;
  CitationFlow& operator=(const CitationFlow&) = delete;

  // Called after the note was added and saved.
  void lookUp(core::Citation::Kind kind, const core::Note& note);
  // The lookup used by the lookups started from now on.
  void setLookup(std::shared_ptr<CitationLookup> lookup) { lookup_ = std::move(lookup); }
  // Replaces a citation by a new lookup of its note; nothing when either is gone.
  void retryCitation(const base::Uuid& id);

 private:
  struct Lookup;
  void cut(std::shared_ptr<Lookup> lookup);
  void finish(std::shared_ptr<Lookup> lookup);

  ModelHooks hooks_;
  std::shared_ptr<CitationLookup> lookup_;
  std::map<std::uint64_t, std::thread> requests_;
  std::uint64_t nextRequest_ = 0;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  base::DispatchQueue waits_{"citation-waits"};
};

}  // namespace corvel::app
