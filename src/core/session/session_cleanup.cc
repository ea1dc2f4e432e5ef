// Speaker cleanup from the offline diarization of the recorded file.
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "src/core/session/session.h"

namespace corvel::core {

// Relabels words by vote: each word covered by a span gives one vote to the pairing of that span's
// label with the word's present speaker. Pairings with the most votes are settled first, one
// speaker to a label, and labels left over get new speakers. Words under no span keep their
// speaker, while speakers with neither words nor a name are dropped. The result goes in through
// restore(), and the snapshot taken before any speaker is added is returned for undo.
SessionData Session::applyCleanup(const std::vector<DiarizedSpan>& spans) {
  const SessionData before = snapshot();
  const auto& words = words_.get();

  // Each word's label: the last span in list order that holds its probe time.
  std::vector<const std::string*> labelOf(words.size(), nullptr);
  std::map<std::string, std::map<base::Uuid, std::int64_t>> votes;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double t = words[i].speechPoint();
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      if (it->start <= t && t < it->end) {
        labelOf[i] = &it->label;
        votes[it->label][words[i].speakerID] += 1;
        break;
      }
    }
  }

  // Positions and named speakers from the list before any speaker is added.
  std::unordered_map<base::Uuid, std::size_t> position;
  std::set<base::Uuid> named;
  const auto& list = speakers_.get();
  for (std::size_t p = 0; p < list.size(); ++p) {
    position.try_emplace(list[p].id, p);
    if (list[p].name) named.insert(list[p].id);
  }

  // label points at a key of votes, so votes must stay unchanged while the pairs are in use.
  struct Pair {
    const std::string* label;
    base::Uuid speaker;
    std::int64_t count;
  };
  std::vector<Pair> pairs;
  for (const auto& [label, bySpeaker] : votes) {
    for (const auto& [speaker, count] : bySpeaker) pairs.push_back(Pair{&label, speaker, count});
  }
  const auto positionOf = [&](const base::Uuid& id) {
    const auto it = position.find(id);
    return it == position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
  };
  // Most votes first. On equal counts a named speaker goes ahead of an unnamed one, and two labels
  // of the same speaker go by text, so S10 precedes S2.
  std::stable_sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) {
    if (a.count != b.count) return a.count > b.count;
    const bool an = named.contains(a.speaker), bn = named.contains(b.speaker);
    if (an != bn) return an;
    if (a.speaker == b.speaker) return *a.label < *b.label;
    return positionOf(a.speaker) < positionOf(b.speaker);
  });

  std::map<std::string, base::Uuid> assignment;
  std::set<base::Uuid> taken;
  for (const Pair& p : pairs) {
    // With A-x 5, B-y 4 and A-y 3, A takes x, B takes y and the third pair is skipped.
    if (assignment.contains(*p.label) || taken.contains(p.speaker)) continue;
    assignment.emplace(*p.label, p.speaker);
    taken.insert(p.speaker);
  }
  // Labels are visited in ascending code-point order (std::string compares bytes,
  // which for UTF-8 is code-point order).
  for (const auto& [label, bySpeaker] : votes) {
    if (!assignment.contains(label)) assignment.emplace(label, addSpeaker(std::nullopt, std::nullopt));
  }

  std::vector<Word> relabelled = words_.get();
  std::set<base::Uuid> used;
  for (std::size_t i = 0; i < relabelled.size(); ++i) {
    if (labelOf[i]) relabelled[i].speakerID = assignment.at(*labelOf[i]);
    // Unlabelled words count too; otherwise a speaker heard only outside the spans would leave the
    // list while words still name it.
    used.insert(relabelled[i].speakerID);
  }
  std::vector<Speaker> kept;
  // Reads the list again because the labels left over may have added speakers to it above.
  for (const Speaker& s : speakers_.get()) {
    if (used.contains(s.id) || s.name) kept.push_back(s);
  }

  SessionData next = snapshot();
  next.words = std::move(relabelled);
  next.speakers = std::move(kept);
  restore(next);
  return before;
}

}  // namespace corvel::core
