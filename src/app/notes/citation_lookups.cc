#include "src/app/notes/citation_lookups.h"

#include <thread>

#include "src/base/main_thread.h"

namespace corvel::app {

using core::Citation;

CitationLookups::CitationLookups(std::shared_ptr<CitationLookup> lookup, std::function<void()> save)
    : lookup_(std::move(lookup)), save_(std::move(save)) {}

CitationLookups::~CitationLookups() { *alive_ = false; }

base::Uuid CitationLookups::lookUp(const std::shared_ptr<core::Session>& session, Citation::Kind kind,
                                   const core::Note& note) {
  Citation citation(base::Uuid::random(), kind, note.id, note.anchorTime, std::nullopt, "", Citation::Status::searching);
  session->addCitation(citation);
  if (save_) save_();
  ++started_;

  // The word that was being said when the note was begun.
  const auto& words = session->words().get();
  std::optional<std::int64_t> last;
  for (std::size_t i = 0; i < words.size() && words[i].start <= note.anchorTime; ++i) last = static_cast<std::int64_t>(i);
  if (!last) {
    citation.status = Citation::Status::failed;
    citation.note = nothingSaid;
    session->updateCitation(citation);
    if (save_) save_();
    return citation.id;
  }
  citation.speakerID = words[static_cast<std::size_t>(*last)].speakerID;
  citation.excerpt = core::noteExcerpt(last, words, kind == Citation::Kind::source ? 4 : 3);
  session->updateCitation(citation);

  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<core::Session> weakSession = session;
  std::thread([lookup = lookup_, citation, alive, weakSession, save = save_] {
    Citation done = finishLookup(citation, *lookup);
    base::MainThread::post([done, alive, weakSession, save] {
      auto s = weakSession.lock();
      if (!alive.lock() || !*alive.lock() || !s) return;
      const auto& list = s->citations().get();
      if (std::none_of(list.begin(), list.end(), [&](const Citation& c) { return c.id == done.id; })) return;
      s->updateCitation(done);
      if (save) save();
    });
  }).detach();
  return citation.id;
}

void CitationLookups::retryCitation(const std::shared_ptr<core::Session>& session, const base::Uuid& id) {
  const auto& citations = session->citations().get();
  auto c = std::find_if(citations.begin(), citations.end(), [&](const Citation& x) { return x.id == id; });
  if (c == citations.end()) return;
  const auto& notes = session->notes().get();
  auto n = std::find_if(notes.begin(), notes.end(), [&](const core::Note& x) { return x.id == c->noteID; });
  if (n == notes.end()) return;
  const Citation::Kind kind = c->kind;
  const core::Note note = *n;
  session->deleteCitation(id);
  lookUp(session, kind, note);
}

}  // namespace corvel::app
