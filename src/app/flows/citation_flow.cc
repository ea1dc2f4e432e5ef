/*
 * Takes a note through a citation lookup in steps on the main thread: lookUp stores a searching
 * citation, cut picks the excerpt and starts the request thread, and finish records the outcome.
 * The steps share one Lookup object that travels in their closures. Those closures also carry a
 * weak handle on life_, and one that runs after the flow has ended finds it expired and does
 * nothing.
 */
#include "src/app/flows/citation_flow.h"

#include <exception>
#include <utility>

#include "src/app/flows/kept_session.h"
#include "src/base/main_thread.h"

namespace corvel::app {

// answer and failure stay empty until the request ends or cut finds no words; finish uses answer
// when there is one and otherwise marks the citation failed.
struct CitationFlow::Lookup {
  std::shared_ptr<core::Session> session;
  std::optional<std::filesystem::path> folder;
  core::Note note;
  core::Citation::Kind kind = core::Citation::Kind::source;
  core::Citation citation;
  std::optional<base::Json> answer;
  std::optional<std::string> failure;
};

CitationFlow::CitationFlow(ModelHooks hooks, std::shared_ptr<CitationLookup> lookup)
    : hooks_(std::move(hooks)), lookup_(std::move(lookup)) {}

CitationFlow::~CitationFlow() {
  // Expires the weak handles before the joins below, so results posted meanwhile are dropped when
  // they run.
  life_.reset();
  // A lookup can wait minutes for its answer; quitting must not.
  if (!requests_.empty() && lookup_) lookup_->cancelAll();
  for (auto& [id, thread] : requests_) thread.join();
}

void CitationFlow::lookUp(core::Citation::Kind kind, const core::Note& note) {
  auto lookup = std::make_shared<Lookup>();
  lookup->session = hooks_.session();
  lookup->folder = hooks_.folder();
  lookup->note = note;
  lookup->kind = kind;
  const bool recording = hooks_.phase() == FlowPhase::recording;
  lookup->citation = core::Citation(base::Uuid::random(), kind, note.id, note.anchorTime, std::nullopt, "",
                                    core::Citation::Status::searching);
  lookup->session->addCitation(lookup->citation);
  hooks_.save();
  hooks_.addCitationLookups(1);

  // Even without a wait the cut is posted, so lookUp returns while the citation is still
  // searching.
  auto task = [this, life = std::weak_ptr<bool>(life_), lookup] {
    base::MainThread::post([this, life, lookup] {
      if (life.lock()) cut(lookup);
    });
  };
  if (recording) {
    waits_.after(std::chrono::duration<double>(recordingWait), std::move(task));
  } else {
    task();
  }
}

void CitationFlow::cut(std::shared_ptr<Lookup> lookup) {
  auto& citation = lookup->citation;
  const auto& words = lookup->session->words().get();
  const auto end = lastWordStartingBy(words, lookup->note.anchorTime);
  citation.excerpt = core::noteExcerpt(end, words, lookup->kind == core::Citation::Kind::source ? 4 : 3);
  citation.speakerID = end ? std::optional(words[static_cast<std::size_t>(*end)].speakerID) : std::nullopt;
  if (citation.excerpt.empty()) {
    lookup->failure = "Nothing had been said yet when this note was written.";
    finish(lookup);
    return;
  }
  lookup->session->updateCitation(citation);
  const auto id = nextRequest_++;
  // The thread holds its own reference to the client, so setLookup can replace lookup_ while this
  // request runs.
  requests_.emplace(id, std::thread([this, life = std::weak_ptr<bool>(life_), lookup, id, client = lookup_] {
    try {
      lookup->answer = client->run(lookup->kind, lookup->citation.excerpt);
    } catch (const std::exception& error) {
      lookup->failure = error.what();
    }
    base::MainThread::post([this, life, lookup, id] {
      if (!life.lock()) return;
      // The post is the thread's last act, so this join is short; destroying the thread unjoined
      // would end the program.
      if (auto request = requests_.extract(id)) request.mapped().join();
      finish(lookup);
    });
  }));
}

void CitationFlow::finish(std::shared_ptr<Lookup> lookup) {
  auto& citation = lookup->citation;
  if (lookup->answer) {
    citation.apply(*lookup->answer);
  } else {
    citation.status = core::Citation::Status::failed;
    citation.note = lookup->failure.value_or("");
  }
  lookup->session->updateCitation(citation);
  saveKeptSession(hooks_, *lookup->session, lookup->folder);
  // Balances the 1 added in lookUp; lookups that made no request pass through here too.
  hooks_.addCitationLookups(-1);
}

void CitationFlow::retryCitation(const base::Uuid& id) {
  const auto session = hooks_.session();
  const auto& citations = session->citations().get();
  const auto citation = std::find_if(citations.begin(), citations.end(), [&](const auto& c) { return c.id == id; });
  if (citation == citations.end()) return;
  const auto& notes = session->notes().get();
  const auto note =
      std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.id == citation->noteID; });
  if (note == notes.end()) return;
  // Kind and note are copied before deleteCitation, which removes the element that the iterator
  // points at.
  const auto kind = citation->kind;
  const auto kept = *note;
  session->deleteCitation(id);
  lookUp(kind, kept);
}

}  // namespace corvel::app
