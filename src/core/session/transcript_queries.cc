/*
 * Answers questions about a transcript by walking or binary-searching its word list, handing back
 * indices or fresh strings and changing nothing it is given. Two kinds of range are in play:
 * lines() yields half-open ranges, while a WordRange includes its upper index. Take marks are
 * first sorted by time in a copy, then turned into word indices by firstWord, which needs the
 * words ordered by start. Note context grows from sentence and speaker boundaries, and search
 * compares normalized keys instead of the texts.
 */
#include "src/core/session/transcript_queries.h"

#include <algorithm>
#include <cmath>

#include "src/base/unicode.h"
#include "src/core/session/text_equality.h"

namespace corvel::core {

namespace unicode = base::unicode;

namespace {

std::int64_t count(const std::vector<Word>& words) { return static_cast<std::int64_t>(words.size()); }

template <class Texts>
std::string join(const Texts& texts) {
  std::string out;
  for (const auto& text : texts) {
    // The test is on the output so far, not on the position, so leading empty texts add no space:
    // "", "a" gives "a". Further in, an empty text still gets one, so "a", "", "b" has two spaces.
    if (!out.empty() && !isAttachedPunctuation(text)) out.push_back(' ');
    out.append(text);
  }
  return out;
}

// The start of index i's sentence: walk back while the word before belongs
// to the same speaker and does not end a sentence.
std::int64_t sentenceStart(std::int64_t i, const std::vector<Word>& words) {
  while (i > 0) {
    const Word& before = words[static_cast<std::size_t>(i - 1)];
    const Word& at = words[static_cast<std::size_t>(i)];
    if (before.speakerID != at.speakerID || endsSentence(before.text)) return i;
    --i;
  }
  return i;
}

// Cuts the inclusive range lo...hi wherever the next word has another speaker: speakers A A B B
// over 0...3 give 0...1 and 2...3. Callers must pass lo <= hi, both valid indices, because the
// final piece is pushed unconditionally.
void splitAtSpeakerChanges(std::int64_t lo, std::int64_t hi, const std::vector<Word>& words,
                           std::vector<WordRange>& out) {
  std::int64_t pieceStart = lo;
  for (std::int64_t j = lo; j < hi; ++j) {
    if (words[static_cast<std::size_t>(j + 1)].speakerID != words[static_cast<std::size_t>(j)].speakerID) {
      out.push_back(WordRange{pieceStart, j});
      pieceStart = j + 1;
    }
  }
  out.push_back(WordRange{pieceStart, hi});
}

std::vector<TakeMark> sortedByTime(const std::vector<TakeMark>& marks) {
  std::vector<TakeMark> sorted = marks;
  // Stable, so marks with equal times keep their given order; that order decides whether a stop
  // precedes a new mark of the same moment.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TakeMark& a, const TakeMark& b) { return a.time < b.time; });
  return sorted;
}

// "Don't" and "dont." both become "dont"; a text of punctuation alone becomes empty, which
// searchMatches skips.
std::string searchKey(std::string_view text) { return unicode::keepingLettersMarksNumbers(unicode::lowercased(text)); }

}  // namespace

std::vector<Line> lines(const std::vector<Word>& words) {
  std::vector<Line> out;
  if (words.empty()) return out;
  std::int64_t start = 0;
  for (std::int64_t i = 1; i < count(words); ++i) {
    if (words[static_cast<std::size_t>(i)].speakerID != words[static_cast<std::size_t>(i - 1)].speakerID) {
      out.push_back(Line{words[static_cast<std::size_t>(start)].speakerID, {start, i}});
      start = i;
    }
  }
  // No speaker change follows the last run, so it is closed here, with the word count as its
  // excluded end.
  out.push_back(Line{words[static_cast<std::size_t>(start)].speakerID, {start, count(words)}});
  return out;
}

std::string joinWords(const std::vector<std::string>& texts) { return join(texts); }
std::string joinWords(const std::vector<std::string_view>& texts) { return join(texts); }

std::string joinWords(const std::vector<Word>& words, std::int64_t lower, std::int64_t upper) {
  lower = std::max<std::int64_t>(lower, 0);
  // For no words this is -1, and a range wholly past the end leaves lower above upper; either way
  // the loop doesn't run and the result is empty.
  upper = std::min(upper, count(words) - 1);
  std::vector<std::string_view> texts;
  for (std::int64_t i = lower; i <= upper; ++i) texts.push_back(words[static_cast<std::size_t>(i)].text);
  return join(texts);
}

bool isAttachedPunctuation(std::string_view text) {
  const std::string_view first = unicode::firstGrapheme(text);
  // The size test admits only a single-byte character, so a full stop carrying a combining accent
  // doesn't count, and it guards first[0].
  return first.size() == 1 && std::string_view(".,?!;:").find(first[0]) != std::string_view::npos;
}

bool endsSentence(std::string_view text) {
  const std::string_view last = unicode::lastGrapheme(text);
  // Only the very last character counts: a full stop followed by a closing quote does not end a
  // sentence here.
  return last.size() == 1 && std::string_view(".?!").find(last[0]) != std::string_view::npos;
}

std::int64_t firstWord(double atOrAfter, const std::vector<Word>& words) {
  // The strict comparison makes a word that starts exactly at the given time the answer, not the
  // one after it.
  const auto it = std::partition_point(words.begin(), words.end(),
                                       [atOrAfter](const Word& w) { return w.start < atOrAfter; });
  return it - words.begin();
}

std::map<std::int64_t, std::vector<TakeMark>> takeMarkIndices(const std::vector<TakeMark>& marks,
                                                              const std::vector<Word>& words) {
  std::map<std::int64_t, std::vector<TakeMark>> out;
  if (words.empty()) return out;
  for (const TakeMark& mark : sortedByTime(marks)) {
    const std::int64_t index = firstWord(mark.time, words);
    // A mark later than the last word's start has no word to stand before and is left out.
    if (index < count(words)) out[index].push_back(mark);
  }
  return out;
}

std::vector<WordRange> dimmedWordRanges(const std::vector<TakeMark>& marks, const std::vector<Word>& words) {
  std::vector<WordRange> out;
  std::optional<double> pendingStop;
  for (const TakeMark& mark : sortedByTime(marks)) {
    if (mark.kind == TakeMark::Kind::stop) {
      // A further stop while one is pending is ignored, so the range begins at the earliest.
      if (!pendingStop) pendingStop = mark.time;
    } else if (pendingStop) {
      const std::int64_t a = firstWord(*pendingStop, words);
      const std::int64_t b = firstWord(mark.time, words);
      // With words at 0, 5, 10, 11, 15 and 20, a stop at 10 and a new mark at 20 give a = 2, b = 5
      // and the range 2...4. When no word starts between the marks, a equals b and nothing is
      // dimmed.
      if (a < b) out.push_back(WordRange{a, b - 1});
      pendingStop.reset();
    }
  }
  if (pendingStop) {
    const std::int64_t a = firstWord(*pendingStop, words);
    if (a < count(words)) out.push_back(WordRange{a, count(words) - 1});
  }
  return out;
}

std::vector<WordRange> noteContextRanges(const std::vector<Note>& notes, const std::vector<Word>& words,
                                         int sentences) {
  std::vector<WordRange> out;
  const std::int64_t n = count(words);
  for (const Note& note : notes) {
    // A stored context wins over the anchor, even when clamping leaves nothing of it; the anchor
    // is no fallback.
    if (note.context) {
      if (n == 0) continue;
      const std::int64_t lo = std::max<std::int64_t>(note.context->lower, 0);
      const std::int64_t hi = std::min(note.context->upper, n - 1);
      if (lo <= hi) splitAtSpeakerChanges(lo, hi, words, out);
      continue;
    }
    if (!note.anchorWord || *note.anchorWord < 0 || *note.anchorWord >= n) continue;
    const std::int64_t a = *note.anchorWord;
    std::int64_t e = a;
    // Runs forward to the end of the anchor's sentence, stopping early at a speaker change or the
    // last word.
    while (e < n - 1 && words[static_cast<std::size_t>(e + 1)].speakerID == words[static_cast<std::size_t>(e)].speakerID &&
           !endsSentence(words[static_cast<std::size_t>(e)].text)) {
      ++e;
    }
    std::int64_t s = sentenceStart(a, words);
    // The anchor's own sentence is already counted, so this steps back sentences - 1 times. Word s
    // - 1 closes the previous sentence and may be another speaker's, which is why the result is
    // split afterwards.
    for (int k = 1; k < sentences; ++k) {
      if (s > 0) s = sentenceStart(s - 1, words);
    }
    splitAtSpeakerChanges(s, e, words, out);
  }
  return out;
}

std::map<base::Uuid, SpeakerShare> speakerShares(const std::vector<Word>& words) {
  std::map<base::Uuid, SpeakerShare> out;
  if (words.empty()) return out;
  for (const Word& w : words) out[w.speakerID].words += 1;
  const double total = static_cast<double>(words.size());
  for (auto& [id, share] : out) {
    // Each share is rounded on its own, so the sum can miss 100: three speakers with one word each
    // get 33 apiece.
    share.percent = static_cast<std::int64_t>(std::round(static_cast<double>(share.words) / total * 100.0));
  }
  return out;
}

std::vector<WordRange> searchMatches(std::string_view search, const std::vector<Word>& words) {
  std::vector<WordRange> out;
  std::vector<std::string> needles;
  for (std::string_view piece : unicode::splitAtWhiteSpace(search)) {
    std::string key = searchKey(piece);
    if (!key.empty()) needles.push_back(std::move(key));
  }
  if (needles.empty()) return out;

  // Keeps the word's place in the transcript, since skipping empty keys makes positions in entries
  // differ from word indices.
  struct Entry {
    std::int64_t index;
    std::string key;
  };
  std::vector<Entry> entries;
  entries.reserve(words.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string key = searchKey(words[w].text);
    if (!key.empty()) entries.push_back(Entry{static_cast<std::int64_t>(w), std::move(key)});
  }
  const std::size_t k = needles.size();
  if (entries.size() < k) return out;
  for (std::size_t p = 0; p + k <= entries.size(); ++p) {
    bool match = true;
    // Every needle but the last must equal its key whole; with one needle this loop does nothing
    // and only the prefix test below decides.
    for (std::size_t q = 0; q + 1 < k && match; ++q) match = sameText(entries[p + q].key, needles[q]);
    if (match && unicode::hasCanonicalPrefix(entries[p + k - 1].key, needles[k - 1])) {
      // The range also covers skipped words in between: "new yo" over "New", "—", "York" at 1, 2,
      // 3 yields 1...3.
      out.push_back(WordRange{entries[p].index, entries[p + k - 1].index});
    }
  }
  return out;
}

std::string shortDeviceName(std::string_view name) {
  const std::string lower = unicode::lowercased(name);
  for (const char* computer : {"macbook", "built-in", "imac", "studio display"}) {
    if (lower.find(computer) != std::string::npos) return "Comp Mic";
  }
  if (lower.find("iphone") != std::string::npos) return "iPhone";
  std::size_t start = name.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::string(name);
  const std::size_t stop = name.find(' ', start);
  const std::string_view piece = name.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
  // A lowercase letter anywhere means the name is already in mixed case, so it is kept. Only
  // longer all-capital pieces reach the recasting below; those under four characters stay as they
  // are.
  if (unicode::uppercased(piece) != piece) return std::string(piece);
  if (unicode::graphemeCount(piece) < 4) return std::string(piece);
  const std::string_view first = unicode::firstGrapheme(piece);
  return unicode::uppercased(first) + unicode::lowercased(piece.substr(first.size()));
}

}  // namespace corvel::core
