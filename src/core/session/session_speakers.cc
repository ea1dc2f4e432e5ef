// Speaker corrections on the live session: rename, colour, line reassignment, merge.
#include <algorithm>

#include "src/base/unicode.h"
#include "src/core/session/session.h"

namespace corvel::core {

// A name that is blank after trimming is stored as no name at all. An unknown speaker returns
// before the version moves, but setting the same name again still counts as an edit.
void Session::rename(const base::Uuid& speaker, std::optional<std::string> name) {
  const auto& list = speakers_.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const Speaker& s) { return s.id == speaker; });
  if (it == list.end()) return;
  std::optional<std::string> stored;
  if (name) {
    std::string trimmed = base::unicode::trimmed(*name);
    if (!trimmed.empty()) stored = std::move(trimmed);
  }
  const auto index = static_cast<std::size_t>(it - list.begin());
  speakers_.modify([&](std::vector<Speaker>& s) { s[index].name = std::move(stored); });
  bumpEditVersion();
}

// The index is stored as given, without a range check; nullopt removes the colour.
void Session::setColor(const base::Uuid& speaker, std::optional<int> colorIndex) {
  const auto& list = speakers_.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const Speaker& s) { return s.id == speaker; });
  if (it == list.end()) return;
  const auto index = static_cast<std::size_t>(it - list.begin());
  speakers_.modify([&](std::vector<Speaker>& s) { s[index].colorIndex = colorIndex; });
  bumpEditVersion();
}

// The upper bound is exclusive here: with five words, {3, 7} is clipped to 3 and 4. An empty range
// changes no words but still marks the speaker as having spoken and counts as an edit.
void Session::changeSpeaker(const Line& line, const base::Uuid& speaker) {
  const auto count = static_cast<std::int64_t>(words_->size());
  const std::int64_t lo = std::max<std::int64_t>(line.wordRange.lower, 0);
  const std::int64_t hi = std::min(line.wordRange.upper, count);
  if (lo < hi) {
    words_.modify([&](std::vector<Word>& w) {
      for (std::int64_t i = lo; i < hi; ++i) w[static_cast<std::size_t>(i)].speakerID = speaker;
    });
    wordsChanged(static_cast<std::size_t>(lo));
  }
  markSpoke(speaker);
  bumpEditVersion();
}

// Merging a speaker into itself does nothing. An unknown `gone` changes no speaker or word, yet
// still counts as an edit.
void Session::merge(const base::Uuid& gone, const base::Uuid& stays) {
  if (gone == stays) return;
  const auto& w = words_.get();
  // Looking first avoids modifying the words and reporting a change from position 0 when `gone`
  // has none.
  if (std::any_of(w.begin(), w.end(), [&](const Word& word) { return word.speakerID == gone; })) {
    words_.modify([&](std::vector<Word>& words) {
      for (Word& word : words) {
        if (word.speakerID == gone) word.speakerID = stays;
      }
    });
    wordsChanged(0);
  }
  // Slots, strips and recent spans must follow too, or words arriving later would still be given
  // to the removed id.
  for (auto& [slot, id] : slotSpeakers_) {
    if (id == gone) id = stays;
  }
  for (auto& [strip, id] : stripSpeakers_) {
    if (id == gone) id = stays;
  }
  for (Span& span : recentSpans_) {
    if (span.speaker == gone) span.speaker = stays;
  }
  if (currentSpeakerID_.get() == gone) currentSpeakerID_.set(stays);
  const auto& list = speakers_.get();
  if (std::any_of(list.begin(), list.end(), [&](const Speaker& s) { return s.id == gone; })) {
    speakers_.modify([&](std::vector<Speaker>& s) {
      std::erase_if(s, [&](const Speaker& speaker) { return speaker.id == gone; });
    });
  }
  // `stays` counts as having spoken through this merge only if `gone` had; otherwise its standing
  // is left as it was.
  if (speakersWithWords_.erase(gone) > 0) markSpoke(stays);
  bumpEditVersion();
}

}  // namespace corvel::core
