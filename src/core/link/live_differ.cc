#include "src/core/link/live_differ.h"

#include <algorithm>

namespace corvel::core {
namespace {

// Exact equality: the room must see every change of a word, even one between
// canonically equal spellings.
bool sameWord(const Word& a, const Word& b) {
  return a.start == b.start && a.end == b.end && a.speakerID == b.speakerID && a.text == b.text;
}

// Records `now` as sent when it differs; reports whether it did.
template <class T>
bool record(T& sent, const T& now) {
  if (sent == now) return false;
  sent = now;
  return true;
}

}  // namespace

Full LiveDiffer::full(const SessionData& data, const std::string& folder, const StripLooks& strips) {
  seq_ = 0;
  sentWords_ = data.words;
  sentEditVersion_.reset();
  sentSpeakers_ = data.speakers;
  sentNotes_ = data.notes;
  sentCuts_ = data.cuts;
  sentTakes_ = data.takes;
  sentHighlights_ = data.highlights;
  sentCitations_ = data.citations;
  sentVolatile_.clear();
  sentDuration_ = data.duration;
  sentCurrentSpeaker_ =
      data.words.empty() ? std::nullopt : std::optional<base::Uuid>(data.words.back().speakerID);
  sentVideoSync_ = data.videoSync;
  sentStrips_ = strips;
  sentMark_.reset();
  return Full{folder, data, strips};
}

std::size_t LiveDiffer::firstChangedWord(const Session& session) const {
  const std::vector<Word>& words = session.words().get();
  const std::size_t n = std::min(words.size(), sentWords_.size());
  std::size_t i = 0;
  if (sentMark_) {
    const std::optional<std::size_t> from = session.wordsChangedSince(*sentMark_);
    if (!from) return n;
    i = std::min(*from, n);
  }
  while (i < n && sameWord(words[i], sentWords_[i])) ++i;
  return i;
}

std::optional<LiveUpdate> LiveDiffer::update(const Session& session, const StripLooks& strips) {
  const std::vector<Word>& words = session.words().get();
  const std::int64_t editVersion = session.editVersion().get();
  const bool edited = sentEditVersion_ && *sentEditVersion_ != editVersion;
  const std::size_t fromWord = edited ? 0 : firstChangedWord(session);
  const bool wordsChanged = fromWord < words.size() || words.size() != sentWords_.size();

  // Each list is recorded only when it changed; the update carries them all.
  bool listsChanged = record(sentSpeakers_, session.speakers().get());
  listsChanged = record(sentNotes_, session.notes().get()) || listsChanged;
  listsChanged = record(sentCuts_, session.cuts().get()) || listsChanged;
  listsChanged = record(sentTakes_, session.takes().get()) || listsChanged;
  listsChanged = record(sentHighlights_, session.highlights().get()) || listsChanged;
  listsChanged = record(sentCitations_, session.citations().get()) || listsChanged;
  const bool stripsChanged = record(sentStrips_, strips);
  bool othersChanged = record(sentVolatile_, session.volatileText().get());
  othersChanged = record(sentDuration_, session.duration().get()) || othersChanged;
  othersChanged = record(sentCurrentSpeaker_, session.currentSpeakerID().get()) || othersChanged;
  othersChanged = record(sentVideoSync_, session.videoSync().get()) || othersChanged;
  sentEditVersion_ = editVersion;

  if (!edited && !wordsChanged && !listsChanged && !stripsChanged && !othersChanged) {
    // The sent words were just found equal to the session's.
    sentMark_ = session.wordsMark();
    return std::nullopt;
  }

  const auto tail = words.begin() + static_cast<std::ptrdiff_t>(fromWord);
  sentWords_.resize(fromWord);
  sentWords_.insert(sentWords_.end(), tail, words.end());
  sentMark_ = session.wordsMark();
  seq_ += 1;

  LiveUpdate u;
  u.seq = seq_;
  u.fromWord = static_cast<std::int64_t>(fromWord);
  u.words.assign(tail, words.end());
  u.volatileText = sentVolatile_;
  u.duration = sentDuration_;
  u.currentSpeakerID = sentCurrentSpeaker_;
  u.speakers = sentSpeakers_;
  u.notes = sentNotes_;
  u.cuts = sentCuts_;
  u.takes = sentTakes_;
  u.highlights = sentHighlights_;
  u.citations = sentCitations_;
  u.editVersion = editVersion;
  u.videoSync = sentVideoSync_;
  if (stripsChanged) u.strips = sentStrips_;
  return u;
}

bool LiveFollower::accept(const LiveUpdate& update) {
  if (update.seq != expected_) return false;
  expected_ += 1;
  return true;
}

void apply(SessionData& data, const LiveUpdate& update) {
  const std::size_t from =
      std::min(static_cast<std::size_t>(std::max<std::int64_t>(update.fromWord, 0)), data.words.size());
  data.words.resize(from);
  data.words.insert(data.words.end(), update.words.begin(), update.words.end());
  data.speakers = update.speakers;
  data.notes = update.notes;
  data.cuts = update.cuts;
  data.takes = update.takes;
  data.highlights = update.highlights;
  data.citations = update.citations;
  data.duration = update.duration;
  data.videoSync = update.videoSync;
}

}  // namespace corvel::core
