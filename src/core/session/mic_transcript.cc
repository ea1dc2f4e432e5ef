/*
 * Turns per-microphone word lists into session words in three steps that share no state. merge()
 * filters each word by loudness, then sorts the survivors and compares overlapping copies by key.
 * sessionWords() replaces strip numbers with speaker ids and may append speakers to the session it
 * is given. remap() translates index ranges through time, so the session passed to it must still
 * hold the old words those indexes refer to.
 */
#include "src/core/session/mic_transcript.h"

#include <algorithm>

#include "src/base/unicode.h"

namespace corvel::core::MicTranscript {
namespace {

// A word that passed the bleed test. Its loudness and key are kept so that the pair scan neither
// calls the level function again nor rebuilds keys.
struct Candidate {
  MicWord word;
  double own;
  std::string key;
};

// Old range lower...upper moved to the new words overlapping its time span.
std::optional<WordRange> moveRange(const WordRange& range, const std::vector<Word>& old,
                                   const std::vector<Word>& next) {
  const auto n = static_cast<std::int64_t>(old.size());
  // Both ends are inclusive indexes. A range with either end outside the old words is dropped
  // whole, not shortened.
  if (range.lower < 0 || range.lower >= n || range.upper < 0 || range.upper >= n) return std::nullopt;
  const double t0 = old[static_cast<std::size_t>(range.lower)].start;
  const double t1 = old[static_cast<std::size_t>(range.upper)].end;
  std::optional<std::int64_t> first, last;
  for (std::size_t j = 0; j < next.size(); ++j) {
    // Strict comparisons leave out words that merely touch the span: for 1.0 to 2.0 s, a word
    // ending at 1.0 or starting at 2.0 does not count.
    if (next[j].start < t1 && next[j].end > t0) {
      if (!first) first = static_cast<std::int64_t>(j);
      last = static_cast<std::int64_t>(j);
    }
  }
  if (!first) return std::nullopt;
  return WordRange{*first, *last};
}

}  // namespace

std::string key(std::string_view text) {
  return base::unicode::keepingLettersMarksNumbers(base::unicode::lowercased(text));
}

std::vector<MicWord> merge(const std::map<int, std::vector<MicWord>>& streams, const Level& level) {
  std::vector<Candidate> candidates;
  for (const auto& [strip, words] : streams) {
    for (const MicWord& w : words) {
      const double own = level(strip, w.start, w.end);
      double loudest = own;
      // Strips without words take part too, so a louder microphone that recognised nothing can
      // still mark a word as bleed.
      for (const auto& [other, unused] : streams) {
        loudest = std::max(loudest, level(other, w.start, w.end));
      }
      // With the loudest strip at -20 dB the limit is -26: a copy at -25 stays for the duplicate
      // check, one at -30 goes.
      if (own >= loudest - bleedMargin) candidates.push_back(Candidate{w, own, key(w.text)});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.word.start < b.word.start; });

  // Sorted by start, a later candidate j can only overlap i while it starts
  // before i ends; the scan stops at the first that does not.
  std::vector<bool> removed(candidates.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& a = candidates[i];
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      const Candidate& b = candidates[j];
      if (!(b.word.start < a.word.end)) break;
      if (a.word.strip != b.word.strip && a.key == b.key) {
        // On equal loudness the later copy goes. A copy already removed is still compared, so it
        // can remove further copies.
        removed[a.own >= b.own ? j : i] = true;
      }
    }
  }
  std::vector<MicWord> out;
  out.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!removed[i]) out.push_back(std::move(candidates[i].word));
  }
  return out;
}

std::vector<Word> sessionWords(const std::vector<MicWord>& words, SessionData& data,
                               const std::map<int, std::string>& labels,
                               const std::map<int, std::optional<int>>& colors) {
  std::vector<Word> out;
  if (words.empty()) return out;
  std::map<int, base::Uuid> chosen;
  // Finds a strip's speaker on its first word and remembers it. The strip's first video tile is
  // tried before the label; a tile speaker missing from the session falls through to the label,
  // then to a new speaker.
  const auto speakerOf = [&](int strip) -> base::Uuid {
    if (const auto it = chosen.find(strip); it != chosen.end()) return it->second;
    const auto labelIt = labels.find(strip);
    const std::string label = base::unicode::trimmed(labelIt == labels.end() ? std::string_view{} : labelIt->second);
    const auto known = [&](const base::Uuid& id) {
      return std::any_of(data.speakers.begin(), data.speakers.end(), [&](const Speaker& s) { return s.id == id; });
    };
    std::optional<base::Uuid> pick;
    if (data.videoTiles) {
      const auto tile = std::find_if(data.videoTiles->begin(), data.videoTiles->end(),
                                     [&](const VideoTile& t) { return t.strip == strip; });
      if (tile != data.videoTiles->end() && tile->speaker && known(*tile->speaker)) pick = tile->speaker;
    }
    if (!pick && !label.empty()) {
      const std::string wanted = base::unicode::lowercased(label);
      for (const Speaker& s : data.speakers) {
        if (s.name && base::unicode::lowercased(*s.name) == wanted) {
          pick = s.id;
          break;
        }
      }
    }
    if (!pick) {
      int highest = 0;
      for (const Speaker& s : data.speakers) highest = std::max(highest, s.number);
      const auto colorIt = colors.find(strip);
      Speaker made{base::Uuid::random(), nextSpeakerNumber(highest),
                   label.empty() ? std::nullopt : std::optional<std::string>(label),
                   colorIt == colors.end() ? std::nullopt : colorIt->second};
      // Appending at once lets the next strip count this number as taken, and a strip with the
      // same label find this speaker by name.
      data.speakers.push_back(made);
      pick = made.id;
    }
    chosen.emplace(strip, *pick);
    return *pick;
  };
  out.reserve(words.size());
  for (const MicWord& w : words) out.push_back(Word{w.text, w.start, w.end, speakerOf(w.strip)});
  return out;
}

SessionData remap(const SessionData& data, const std::vector<Word>& words) {
  SessionData out = data;
  out.words = words;
  for (Note& note : out.notes) {
    note.anchorWord.reset();
    // Scans backwards for the last word starting at or before the note. A note earlier than the
    // words gets no anchor.
    for (std::size_t i = words.size(); i-- > 0;) {
      if (words[i].start <= note.anchorTime) {
        note.anchorWord = static_cast<std::int64_t>(i);
        break;
      }
    }
    // The old words come from `data`, because `out` already holds the new ones. A context that
    // meets no new word is cleared.
    if (note.context) note.context = moveRange(*note.context, data.words, words);
  }
  out.highlights.clear();
  for (const Highlight& h : data.highlights) {
    if (auto moved = moveRange(h.words, data.words, words)) out.highlights.push_back(Highlight{h.id, *moved, h.color});
  }
  out.cuts.clear();
  for (const CutMark& c : data.cuts) {
    if (auto moved = moveRange(c.words, data.words, words)) out.cuts.push_back(CutMark{c.id, *moved});
  }
  return out;
}

}  // namespace corvel::core::MicTranscript
