// Live intake and speaker attribution of the session.
#include <algorithm>
#include <cmath>

#include "src/base/unicode.h"
#include "src/core/session/session.h"

namespace corvel::core {
namespace {

// How far back, before the newest word's start, remembered spans are kept.
constexpr double kSpanMemory = 30;

// The interval is half-open: a time equal to the end belongs to whatever starts there, so two
// touching spans never claim the same instant. A span whose end is not after its start holds
// nothing.
bool holds(double start, double end, double t) { return start <= t && t < end; }

}  // namespace

void Session::setVolatile(std::string text) { volatileText_.set(std::move(text)); }

// Clears the volatile text even when no words come with the call. Each word gets the speaker of a
// remembered span or, failing that, the current one. The words are gathered first and appended in
// one modification, and wordsChanged receives the index of the first new word.
void Session::appendFinal(const std::vector<FinalWord>& items) {
  volatileText_.set("");
  if (items.empty()) return;
  std::vector<Word> added;
  added.reserve(items.size());
  double newestStart = words_->empty() ? 0 : words_->back().start;
  for (const FinalWord& item : items) {
    // A broken time never costs the word its text. A non-finite start takes the previous word's
    // start (0 if there is none) and a non-finite end collapses to the start: after a word at 5 to
    // 5.5, NaN to 6 becomes 5 to 6, and 7 to infinity becomes 7 to 7.
    const double start = std::isfinite(item.start) ? item.start : newestStart;
    const double end = std::isfinite(item.end) ? item.end : start;
    // The probe time lies 0.15 s before the end, or at the midpoint for words shorter than 0.3 s:
    // 10.0 to 11.0 gives 10.85, and 10.0 to 10.2 gives 10.1. The max keeps it from falling before
    // the start when the end precedes it.
    const double t = std::max(start, end - std::min((end - start) * 0.5, 0.15));
    std::optional<base::Uuid> speaker;
    for (auto it = recentSpans_.rbegin(); it != recentSpans_.rend(); ++it) {
      if (holds(it->start, it->end, t)) {
        speaker = it->speaker;
        break;
      }
    }
    if (!speaker) speaker = currentOrNewSpeaker();
    markSpoke(*speaker);
    added.push_back(Word{item.text, start, end, *speaker});
    newestStart = start;
  }
  const std::size_t from = words_->size();
  words_.modify([&](std::vector<Word>& w) { w.insert(w.end(), added.begin(), added.end()); });
  wordsChanged(from);
}

// Handles spans that arrive after their words: besides being remembered for appendFinal, the span
// takes over recent words already in the transcript. Its speaker becomes current even if the span
// itself is dropped at once for its age.
void Session::assignSpeaker(const base::Uuid& speaker, double from, double to) {
  if (!std::isfinite(from) || !std::isfinite(to)) return;
  currentSpeakerID_.set(speaker);
  recentSpans_.push_back(Span{speaker, from, to});
  const double last = words_->empty() ? 0 : words_->back().start;
  std::erase_if(recentSpans_, [&](const Span& s) { return s.end < last - kSpanMemory; });

  // Find the words of the last rehomingWindow seconds that the span holds.
  const auto& w = words_.get();
  std::vector<std::size_t> moved;
  for (std::size_t i = w.size(); i-- > 0;) {
    // The scan runs from the newest word back and stops at the first one outside the window. With
    // the newest start at 50, a word at 45 can still move while one at 38 keeps its speaker.
    if (w[i].start < last - rehomingWindow) break;
    if (holds(from, to, w[i].speechPoint())) moved.push_back(i);
  }
  if (moved.empty()) return;
  words_.modify([&](std::vector<Word>& words) {
    for (std::size_t i : moved) words[i].speakerID = speaker;
  });
  wordsChanged(moved.back());  // gathered newest first
  for (std::size_t n = 0; n < moved.size(); ++n) markSpoke(speaker);
}

// Prefers the first listed speaker to creating one, and stores the choice so that the following
// words without a span go to the same speaker.
base::Uuid Session::currentOrNewSpeaker() {
  if (currentSpeakerID_.get()) return *currentSpeakerID_.get();
  const base::Uuid id = speakers_->empty() ? addSpeaker(std::nullopt, std::nullopt) : speakers_->front().id;
  currentSpeakerID_.set(id);
  return id;
}

// Renumbers an unnamed speaker once, when it first gets a word, so numbers follow the order of
// speaking. With 1, 2 and 3 listed and only 1 heard, 3 speaking next becomes 2, and the old 2
// becomes 3 when it speaks. Silent unnamed speakers don't count towards the highest number.
void Session::markSpoke(const base::Uuid& id) {
  if (!speakersWithWords_.insert(id).second) return;
  const auto& list = speakers_.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const Speaker& s) { return s.id == id; });
  if (it == list.end() || it->name) return;
  int highest = 0;
  for (const Speaker& s : list) {
    if (s.id != id && (speakersWithWords_.contains(s.id) || s.name)) highest = std::max(highest, s.number);
  }
  const auto index = static_cast<std::size_t>(it - list.begin());
  speakers_.modify([&](std::vector<Speaker>& speakers) { speakers[index].number = nextSpeakerNumber(highest); });
}

base::Uuid Session::speakerForDiarizerSlot(int slot) {
  if (const auto it = slotSpeakers_.find(slot); it != slotSpeakers_.end()) return it->second;
  base::Uuid id;
  // The first slot adopts the first listed speaker, so words that came in before any slot was
  // known don't end up under a separate person.
  if (slotSpeakers_.empty() && !speakers_->empty()) {
    id = speakers_->front().id;
  } else {
    id = addSpeaker(std::nullopt, std::nullopt);
  }
  slotSpeakers_[slot] = id;
  return id;
}

// The label and colour matter only when a speaker is created; later calls for the strip return the
// same speaker unchanged. A label of nothing but whitespace gives an unnamed speaker, which is
// shown by number.
base::Uuid Session::speakerForStrip(int strip, std::string_view label, std::optional<int> colorIndex) {
  if (const auto existing = existingSpeakerForStrip(strip)) return *existing;
  std::string name = base::unicode::trimmed(label);
  const base::Uuid id =
      addSpeaker(name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)), colorIndex);
  stripSpeakers_[strip] = id;
  return id;
}

std::optional<base::Uuid> Session::existingSpeakerForStrip(int strip) const {
  const auto it = stripSpeakers_.find(strip);
  if (it == stripSpeakers_.end()) return std::nullopt;
  const auto& list = speakers_.get();
  // A strip's entry can outlast its speaker, for instance after a restore with fewer speakers.
  // Such an entry counts as absent, and speakerForStrip then overwrites it.
  const bool exists = std::any_of(list.begin(), list.end(), [&](const Speaker& s) { return s.id == it->second; });
  return exists ? std::optional<base::Uuid>(it->second) : std::nullopt;
}

std::optional<int> Session::stripForSpeaker(const base::Uuid& speaker) const {
  for (const auto& [strip, id] : stripSpeakers_) {
    if (id == speaker) return strip;
  }
  return std::nullopt;
}

base::Uuid Session::addSpeaker(std::optional<std::string> name, std::optional<int> colorIndex) {
  int highest = 0;
  for (const Speaker& s : speakers_.get()) highest = std::max(highest, s.number);
  const base::Uuid id = base::Uuid::random();
  speakers_.modify([&](std::vector<Speaker>& list) {
    list.push_back(Speaker{id, nextSpeakerNumber(highest), std::move(name), colorIndex});
  });
  return id;
}

std::string Session::speakerName(const base::Uuid& speaker) const {
  for (const Speaker& s : speakers_.get()) {
    if (s.id == speaker) return s.displayName();
  }
  return "PERSON ?";
}

// Looks at the words as they stand now rather than at speakersWithWords_, because a later span can
// take away a speaker's last word. Named speakers are listed even if silent.
std::vector<Speaker> Session::activeSpeakers() const {
  std::set<base::Uuid> spoken;
  for (const Word& w : words_.get()) spoken.insert(w.speakerID);
  std::vector<Speaker> out;
  for (const Speaker& s : speakers_.get()) {
    if (s.name || spoken.contains(s.id)) out.push_back(s);
  }
  return out;
}

}  // namespace corvel::core
