/*
 * Keeps a session's state field by field and converts it to and from SessionData, for loading,
 * undo-like restores and live updates. Code that changes the words records the first changed
 * index, and code that changes notes records which note, in small rings indexed by a running
 * counter. A reader holding a mark from earlier can then ask what changed since. The set of
 * speakers with words is derived, so it is rebuilt after the words are replaced. The single-field
 * setters ignore values that are not finite.
 */
#include "src/core/session/session.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

namespace corvel::core {
namespace {

bool finite(double v) { return std::isfinite(v); }

bool finite(const VideoSync& s) {
  for (const auto& a : s.map.anchors) {
    if (!finite(a.session) || !finite(a.host)) return false;
  }
  if (!finite(s.firstFrameHost) || !finite(s.trim)) return false;
  if (s.measuredDelay && !finite(*s.measuredDelay)) return false;
  if (s.cameraDelays) {
    for (const auto& [strip, delay] : *s.cameraDelays) {
      if (!finite(delay)) return false;
    }
  }
  // An absent optional part counts as finite, here as in the checks above.
  return !s.cook || finite(s.cook->pop0);
}

bool finite(const std::vector<VideoTile>& tiles) {
  for (const VideoTile& t : tiles) {
    if (!finite(t.region.x) || !finite(t.region.y) || !finite(t.region.width) || !finite(t.region.height)) {
      return false;
    }
  }
  return true;
}

// Uuid equality as two word compares; the generic form calls memcmp.
bool sameId(const base::Uuid& a, const base::Uuid& b) {
  std::uint64_t x[2], y[2];
  // Copying the bytes out avoids reading them through a pointer of another type, which alignment
  // and aliasing rules could forbid.
  std::memcpy(x, a.bytes.data(), 16);
  std::memcpy(y, b.bytes.data(), 16);
  return x[0] == y[0] && x[1] == y[1];
}

std::uint64_t nextSessionSerial() {
  static std::atomic<std::uint64_t> next{1};
  // The atomic step gives sessions made on different threads different serials. Only uniqueness
  // matters, not the order of other memory, so relaxed is enough.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Session::Session() : serial_(nextSessionSerial()) { createdAt_.set(base::Date::now()); }

// Delegating gives the new object its own serial, so marks taken from another session are not
// mistaken for its own. The creation date set there is then replaced by the saved one.
Session::Session(const SessionData& data) : Session() {
  assignFields(data);
  const auto& w = words_.get();
  currentSpeakerID_.set(w.empty() ? std::nullopt : std::optional<base::Uuid>(w.back().speakerID));
  rebuildSpeakersWithWords();
}

void Session::assignFields(const SessionData& d) {
  title_.set(d.title);
  createdAt_.set(d.createdAt);
  isCompleted_.set(d.isCompleted);
  duration_.set(d.duration);
  assignTranscript(d);
  usesMics_.set(d.usesMics);
  citations_.set(d.citations);
  videoOffset_.set(d.videoOffset);
  timecode_.set(d.timecode);
  videoTiles_.set(d.videoTiles);
  videoSync_.set(d.videoSync);
  mediaGaps_.set(d.mediaGaps);
  recordingEnd_.set(d.recordingEnd);
}

// Shared by loading, restore() and replace(). The whole lists are new, so the words are reported
// changed from index 0 and the notes without naming one. Callers rebuild the speaker set
// afterwards.
void Session::assignTranscript(const SessionData& d) {
  words_.set(d.words);
  wordsChanged(0);
  speakers_.set(d.speakers);
  highlights_.set(d.highlights);
  notes_.set(d.notes);
  notesChanged(std::nullopt);
  cuts_.set(d.cuts);
  takes_.set(d.takes);
}

// The counterpart of assignFields(): a saved field has to appear in both, or it is lost on a round
// trip. The volatile text and the current speaker are not part of it.
SessionData Session::snapshot() const {
  SessionData d;
  d.title = title_.get();
  d.createdAt = createdAt_.get();
  d.isCompleted = isCompleted_.get();
  d.duration = duration_.get();
  d.words = words_.get();
  d.speakers = speakers_.get();
  d.highlights = highlights_.get();
  d.notes = notes_.get();
  d.cuts = cuts_.get();
  d.takes = takes_.get();
  d.usesMics = usesMics_.get();
  d.citations = citations_.get();
  d.videoOffset = videoOffset_.get();
  d.timecode = timecode_.get();
  d.videoTiles = videoTiles_.get();
  d.videoSync = videoSync_.get();
  d.mediaGaps = mediaGaps_.get();
  d.recordingEnd = recordingEnd_.get();
  return d;
}

// Brings back the transcript, its marks and the citations, while title, duration, timecode and
// video fields keep their present values.
void Session::restore(const SessionData& d) {
  assignTranscript(d);
  rebuildSpeakersWithWords();
  citations_.set(d.citations);
  bumpEditVersion();
}

// Unlike restore(), takes over each saved field and also resets the live state. The serial stays
// and the counters move on, so earlier marks notice the change.
void Session::replace(const SessionData& d) {
  assignFields(d);
  volatileText_.set("");
  const auto& w = words_.get();
  currentSpeakerID_.set(w.empty() ? std::nullopt : std::optional<base::Uuid>(w.back().speakerID));
  rebuildSpeakersWithWords();
  bumpEditVersion();
}

void Session::apply(const LiveUpdate& u) {
  const auto n = static_cast<std::int64_t>(words_->size());
  const std::int64_t f = std::max<std::int64_t>(u.fromWord, 0);
  // Cuts the words at `fromWord` and appends the update's. With 10 words and fromWord 7, words 7
  // to 9 are replaced; a value past the end just appends.
  words_.modify([&](std::vector<Word>& w) {
    w.erase(w.begin() + std::min(f, n), w.end());
    w.insert(w.end(), u.words.begin(), u.words.end());
  });
  wordsChanged(static_cast<std::size_t>(std::min(f, n)));
  // Pure appending does not count as an edit; only an update that reaches back into existing words
  // raises the version.
  if (f < n) bumpEditVersion();
  rebuildSpeakersWithWords();
  speakers_.set(u.speakers);
  // A full note list takes precedence over single changes. Both are reported without an id, so
  // readers must reread all notes.
  if (u.notes) {
    notes_.set(*u.notes);
    notesChanged(std::nullopt);
  } else if (u.changesNotes()) {
    notes_.modify([&](std::vector<Note>& n) { applyNotes(n, u); });
    notesChanged(std::nullopt);
  }
  cuts_.set(u.cuts);
  takes_.set(u.takes);
  highlights_.set(u.highlights);
  citations_.set(u.citations);
  volatileText_.set(u.volatileText);
  setDuration(u.duration);
  currentSpeakerID_.set(u.currentSpeakerID);
  setVideoSync(u.videoSync);
  // The setter ignores a sync that is not finite and would leave the previous one in place; here
  // such an update clears it instead.
  if (u.videoSync && !finite(*u.videoSync)) videoSync_.set(std::nullopt);
}

// An absent value passes the check and clears the field, as in the other optional setters; a
// refused one leaves the old value.
void Session::setVideoOffset(std::optional<double> value) {
  if (value && !finite(*value)) return;
  videoOffset_.set(value);
}

void Session::setTimecode(std::optional<TimecodeClock> value) {
  if (value && (!finite(value->startSeconds) || !finite(value->rate))) return;
  timecode_.set(value);
}

void Session::setVideoTiles(std::optional<std::vector<VideoTile>> value) {
  if (value && !finite(*value)) return;
  videoTiles_.set(std::move(value));
}

void Session::setVideoSync(std::optional<VideoSync> value) {
  if (value && !finite(*value)) return;
  videoSync_.set(std::move(value));
}

void Session::setMediaGaps(std::optional<std::vector<MediaGap>> value) {
  if (value) {
    for (const auto& g : *value) {
      // One bad gap refuses the whole list, so no partial list is stored.
      if (!finite(g.start) || !finite(g.end)) return;
    }
  }
  mediaGaps_.set(std::move(value));
}

void Session::setCreatedAt(base::Date value) {
  if (!finite(value.sinceReferenceDate)) return;
  createdAt_.set(value);
}

void Session::setDuration(double value) {
  if (!finite(value)) return;
  duration_.set(value);
}

void Session::markWordsOverGaps(const std::vector<MediaGap>& gaps, const std::string& file) {
  const auto& words = words_.get();
  std::optional<std::size_t> first;
  std::vector<bool> marks(words.size(), false);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double at = words[i].speechPoint();
    // The gap is half-open: for 2 to 4 s, a word whose speech point is 2 is marked and one at 4 is
    // not.
    marks[i] = std::any_of(gaps.begin(), gaps.end(),
                           [&](const MediaGap& g) { return g.file == file && g.start <= at && at < g.end; });
    // Remembers the first word whose mark differs, whether set or cleared. If none differs, the
    // words are not touched and no change is recorded.
    if (marks[i] != words[i].overUnsavedAudio && !first) first = i;
  }
  if (!first) return;
  words_.modify([&](std::vector<Word>& w) {
    for (std::size_t i = *first; i < w.size(); ++i) w[i].overUnsavedAudio = marks[i];
  });
  wordsChanged(*first);
}

void Session::wordsChanged(std::size_t from) {
  ++wordChanges_;
  // The counter modulo the ring size picks the slot, so a new change overwrites the oldest one
  // kept.
  recentWordsChanges_[wordChanges_ % kWordsChangesKept] = WordsChange{wordChanges_, from};
}

void Session::notesChanged(std::optional<base::Uuid> id, bool removed) {
  ++noteChanges_;
  recentNoteChanges_[noteChanges_ % kNoteChangesKept] = NoteChange{noteChanges_, id, removed};
}

// None means the changes cannot be listed and all notes must be reread: the mark is foreign, too
// old for the ring, or some change named no note. If nothing changed, the result is present but
// empty.
std::optional<Session::NotesChanged> Session::notesChangedSince(const NotesMark& mark) const {
  if (mark.session != serial_ || mark.changes > noteChanges_) return std::nullopt;
  if (noteChanges_ - mark.changes > kNoteChangesKept) return std::nullopt;
  NotesChanged changed;
  std::set<base::Uuid> seen;
  for (std::uint64_t n = mark.changes + 1; n <= noteChanges_; ++n) {
    const auto& change = recentNoteChanges_[n % kNoteChangesKept];
    if (!change.id) return std::nullopt;
    if (seen.insert(*change.id).second) changed.ids.push_back(*change.id);
    // A removal anywhere since the mark keeps the id in `removed`, even if the note changed again
    // later.
    if (change.removed) changed.removed.insert(*change.id);
  }
  return changed;
}

// Here none means nothing changed, and 0 means start over, which also covers a foreign or outdated
// mark. Otherwise the result is the lowest index touched: changes from 40 and then 12 give 12.
std::optional<std::size_t> Session::wordsChangedSince(const WordsMark& mark) const {
  if (mark.session != serial_ || mark.changes > wordChanges_) return 0;
  if (mark.changes == wordChanges_) return std::nullopt;
  if (wordChanges_ - mark.changes > kWordsChangesKept) return 0;
  // The result can equal the word count, when words were only cut off the end.
  std::size_t from = words_->size();
  for (std::uint64_t n = mark.changes + 1; n <= wordChanges_; ++n) {
    from = std::min(from, recentWordsChanges_[n % kWordsChangesKept].from);
  }
  return from;
}

void Session::bumpEditVersion() {
  editVersion_.modify([](std::int64_t& v) { v += 1; });
}

void Session::rebuildSpeakersWithWords() {
  speakersWithWords_.clear();
  // Words come in runs of one speaker; one set lookup per run keeps a viewer's
  // live update cheap on a long transcript.
  const base::Uuid* previous = nullptr;
  for (const Word& w : words_.get()) {
    if (previous && sameId(*previous, w.speakerID)) continue;
    speakersWithWords_.insert(w.speakerID);
    // Points into the word list, which must not change during the loop.
    previous = &w.speakerID;
  }
}

std::optional<WordRange> Session::clamp(WordRange range) const {
  const auto count = static_cast<std::int64_t>(words_->size());
  const std::int64_t lo = std::max<std::int64_t>(range.lower, 0);
  // Both ends are inclusive. With 10 words, 7...12 becomes 7...9 and 12...15 becomes none; with no
  // words `hi` is at most -1, so the result is none.
  const std::int64_t hi = std::min(range.upper, count - 1);
  if (hi < lo) return std::nullopt;
  return WordRange{lo, hi};
}

}  // namespace corvel::core
