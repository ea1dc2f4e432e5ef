/*
 * Builds the transcript text together with the position of each piece in it. The words are grouped
 * into lines by speaker, the lines are compared with those of the previous rendering, and the
 * first difference sets the point from which text is written again. The lists are cut back to that
 * point and then extended in step with the text, so each recorded offset refers to the final text.
 * A full rendering is the same path taken from an empty previous one, which keeps both results
 * alike.
 */
#include "src/core/export/transcript_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "src/base/unicode.h"
#include "src/core/export/time_format.h"
#include "src/core/export/utf16_text.h"

namespace corvel::core {

namespace {

constexpr char kMissingSpeakerName[] = "PERSON ?";

// Speaker identifiers compared as two machine words: this runs over every word
// of the session on every live update.
bool sameSpeaker(const base::Uuid& a, const base::Uuid& b) {
  // memcpy reads the bytes without needing them aligned for 64-bit access.
  std::uint64_t x[2];
  std::uint64_t y[2];
  std::memcpy(x, a.bytes.data(), sizeof x);
  std::memcpy(y, b.bytes.data(), sizeof y);
  // XOR leaves a bit set wherever the halves differ, so the OR is zero only when both halves
  // match.
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Display names by speaker id; the first speaker with an id names it. Lines
// alternate between a few speakers, so the last answer is kept at hand.
class NameTable {
 public:
  explicit NameTable(const std::vector<Speaker>& speakers) {
    entries_.reserve(speakers.size());
    for (const Speaker& speaker : speakers) entries_.push_back({speaker.id, speaker.displayName()});
    // Up to 16 speakers are scanned in their given order; more are sorted and found by binary
    // search.
    sorted_ = entries_.size() > 16;
    if (sorted_) {
      // The sort must be stable: lower_bound finds the first of several entries with one id, and
      // that has to be the speaker listed first.
      std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    }
  }
  // The reference stays good for the life of the table, since nothing changes the entries after
  // construction.
  const std::string& name(const base::Uuid& id) {
    if (last_ != nullptr && sameSpeaker(last_->id, id)) return last_->name;
    const Entry* found = nullptr;
    if (sorted_) {
      const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                       [](const Entry& e, const base::Uuid& key) { return e.id < key; });
      if (it != entries_.end() && it->id == id) found = &*it;
    } else {
      for (const Entry& e : entries_) {
        if (sameSpeaker(e.id, id)) {
          found = &e;
          break;
        }
      }
    }
    if (found == nullptr) return missing_;
    last_ = found;
    return found->name;
  }

 private:
  struct Entry {
    base::Uuid id;
    std::string name;
  };
  std::vector<Entry> entries_;
  bool sorted_ = false;
  // Points into entries_, so adding or sorting entries after a look-up would leave it dangling.
  const Entry* last_ = nullptr;
  // Held as a member so that name() can return a reference for an unknown id too.
  std::string missing_ = kMissingSpeakerName;
};

std::u16string utf16(const std::string& text) { return toUtf16(text); }

// The lines of the transcript (as lines() makes them), in one quick pass.
std::vector<Line> speakerLines(const std::vector<Word>& words, std::size_t expected) {
  // A line is a run of neighbouring words with one speaker, stored as a half-open range.
  // `expected` only sizes the reservation and does not limit the result.
  std::vector<Line> out;
  if (words.empty()) return out;
  out.reserve(expected + 1);
  std::int64_t start = 0;
  const std::int64_t count = static_cast<std::int64_t>(words.size());
  for (std::int64_t i = 1; i < count; ++i) {
    if (!sameSpeaker(words[static_cast<std::size_t>(i)].speakerID, words[static_cast<std::size_t>(i - 1)].speakerID)) {
      out.push_back(Line{words[static_cast<std::size_t>(start)].speakerID, {start, i}});
      start = i;
    }
  }
  // The last run has no change of speaker after it to close it, so it is closed here; the early
  // return for no words makes words[start] valid.
  out.push_back(Line{words[static_cast<std::size_t>(start)].speakerID, {start, count}});
  return out;
}

// The whole seconds of a "[hh:mm:ss]" marker text.
std::int64_t markerSeconds(std::u16string_view marker) {
  // "[01:02:05]" gives the parts 1, 2 and 5, so 3725. Brackets are passed over, and `part` stops
  // at 2 to stay inside the array.
  std::int64_t parts[3] = {0, 0, 0};
  int part = 0;
  for (char16_t c : marker) {
    if (c >= u'0' && c <= u'9') {
      parts[part] = parts[part] * 10 + (c - u'0');
    } else if (c == u':' && part < 2) {
      ++part;
    }
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// A word's start truncated toward zero into the 64-bit range; NaN gives 0.
std::int64_t truncatedStart(double start) {
  if (std::isnan(start)) return 0;
  if (start >= 9.2233720368547758e18) return INT64_MAX;
  if (start <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(start);
}

// The time-marker placements of words `from` onward (timeMarkerIndices()
// restricted to the tail): a stamp depends only on the words before it, and
// the stamp before `from` is `last` (0 for none), so the words before `from`
// need not be read again.
std::vector<std::pair<std::int64_t, std::int64_t>> stampsFrom(const std::vector<Word>& words, std::int64_t from,
                                                              std::int64_t last) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  const std::int64_t n = timeMarkerInterval;
  for (std::size_t i = static_cast<std::size_t>(from); i < words.size(); ++i) {
    // Must stay the same rule as in timeMarkerIndices(), or a rendering extended word by word
    // would differ from a full one. With last = 30, a start of 45 gives 30 and is passed over, and
    // 61 gives 60 and is stamped.
    const std::int64_t mark = truncatedStart(words[i].start) / n * n;
    if (mark > last) {
      out.emplace_back(static_cast<std::int64_t>(i), mark);
      last = mark;
    }
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> RenderedTranscript::lineIndex(std::int64_t position) const {
  if (lines.empty() || position < 0 || position > length()) return std::nullopt;
  if (lines.size() == 1) return 0;
  const auto it = std::upper_bound(lines.begin(), lines.end(), position,
                                   [](std::int64_t p, const LineInfo& line) { return p < line.charStart; });
  if (it == lines.begin()) return 0;
  return static_cast<std::int64_t>(it - lines.begin()) - 1;
}

bool RenderedTranscript::operator==(const RenderedTranscript& other) const {
  if (text != other.text || wordRanges != other.wordRanges || labels != other.labels || markers != other.markers ||
      lines != other.lines || takes.size() != other.takes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < takes.size(); ++i) {
    if (takes[i].range != other.takes[i].range || !(takes[i].id == other.takes[i].id)) return false;
  }
  return true;
}

std::optional<WordRange> wordIndices(TextRange range, const RenderedTranscript& rendered) {
  const auto& words = rendered.wordRanges;
  if (range.length <= 0 || words.empty()) return std::nullopt;
  const std::int64_t end = range.location + range.length;
  // The binary search relies on word ends never decreasing, which holds because words are written
  // in order. It finds the first word that ends after the range starts.
  const auto first = std::partition_point(words.begin(), words.end(),
                                          [&](const TextRange& w) { return w.end() <= range.location; });
  // That word may start only after the range ends; then the range covers just a label, a marker, a
  // tag or spaces.
  if (first == words.end() || first->location >= end) return std::nullopt;
  auto last = first;
  while (last + 1 != words.end() && (last + 1)->location < end) ++last;
  // Both ends are inclusive. For the range {7, 8} over words at {5, 5}, {10, 1} and {12, 6} the
  // result is 0 to 2.
  return WordRange{first - words.begin(), last - words.begin()};
}

namespace TranscriptRenderer {

RenderedTranscript render(const SessionData& data) { return appendDelta(RenderedTranscript(), data).updated; }

// Works in four steps: find the first line k that differs, cut the previous lists back to it,
// write the lines from k on into delta.text, and join that to the kept text. `previous` is taken
// by value and becomes the result.
Delta appendDelta(RenderedTranscript previous, const SessionData& data) {
  const std::vector<Line> newLines = speakerLines(data.words, previous.lines.size());
  NameTable names(data.speakers);

  // The first previous line that differs from the new one in speaker, words or name.
  // Every line of one speaker in a rendering carries the same name, so each
  // speaker's name is compared once.
  std::vector<std::pair<base::Uuid, bool>> nameKept;
  const auto sameName = [&](const RenderedTranscript::LineInfo& was) {
    for (const auto& [id, kept] : nameKept) {
      if (sameSpeaker(id, was.speakerID)) return kept;
    }
    const bool kept = was.name == names.name(was.speakerID);
    // Bounds the linear search above. Speakers beyond the first 16 are still compared correctly,
    // only without being remembered.
    if (nameKept.size() < 16) nameKept.emplace_back(was.speakerID, kept);
    return kept;
  };
  // Ends as the index of the first line to write again, or as the old line count when lines were
  // only added.
  std::size_t k = 0;
  bool changed = false;
  for (; k < previous.lines.size(); ++k) {
    if (k >= newLines.size()) {
      changed = true;
      break;
    }
    const auto& was = previous.lines[k];
    const auto& now = newLines[k];
    if (!sameSpeaker(was.speakerID, now.speakerID) || !(was.wordRange == now.wordRange) || !sameName(was)) {
      changed = true;
      break;
    }
  }
  if (!changed && newLines.size() == previous.lines.size()) {
    Delta delta;
    // The length has to be read before the move below empties `previous`.
    delta.replaceFrom = previous.length();
    delta.updated = std::move(previous);
    return delta;
  }

  std::int64_t replaceFrom = previous.length();
  if (changed) replaceFrom = std::max<std::int64_t>(previous.lines[k].charStart - (k > 0 ? 1 : 0), 0);
  const std::int64_t wordCount = static_cast<std::int64_t>(data.words.size());
  // When lines were only removed there is nothing to write, and the word count itself is where the
  // kept words end.
  const std::int64_t firstWord = k < newLines.size() ? newLines[k].wordRange.lower : wordCount;
  // A previous rendering whose lists do not match its lines is not ours to
  // extend; start over rather than index past its ends.
  if (replaceFrom > previous.length() || firstWord > static_cast<std::int64_t>(previous.wordRanges.size())) {
    // The empty rendering has no lines, so both offsets are 0 there and this branch is not taken a
    // second time.
    return appendDelta(RenderedTranscript(), data);
  }

  RenderedTranscript& out = previous;
  out.wordRanges.resize(static_cast<std::size_t>(firstWord));
  out.labels.resize(k);
  out.lines.resize(k);
  // Markers and takes are not counted per line, so they are cut by offset; both lists are in text
  // order, as the search needs.
  out.markers.erase(std::partition_point(out.markers.begin(), out.markers.end(),
                                         [&](const TextRange& r) { return r.location < replaceFrom; }),
                    out.markers.end());
  out.takes.erase(std::partition_point(out.takes.begin(), out.takes.end(),
                                       [&](const RenderedTranscript::Take& t) { return t.range.location < replaceFrom; }),
                  out.takes.end());

  // Markers store no time, so the last kept stamp is read back from the text: "[00:01:30]" gives
  // 90. Starting from 0 instead would stamp that interval twice.
  const std::int64_t lastStamp =
      out.markers.empty() ? 0
                          : markerSeconds(std::u16string_view(out.text).substr(
                                static_cast<std::size_t>(out.markers.back().location),
                                static_cast<std::size_t>(out.markers.back().length)));
  const auto stamps = stampsFrom(data.words, firstWord, lastStamp);
  const auto takesAt = takeMarkIndices(data.takes, data.words);
  auto stamp = stamps.begin();
  // The take marks are worked out for the whole session; those before the first rewritten word are
  // already in the kept text.
  auto take = takesAt.lower_bound(firstWord);

  Delta delta;
  delta.replaceFrom = replaceFrom;
  std::u16string& text = delta.text;
  // Turns a place in the new tail into an offset in the whole text. Each range start below is
  // taken just before its piece is appended.
  const auto offset = [&] { return replaceFrom + static_cast<std::int64_t>(text.size()); };

  for (std::size_t j = k; j < newLines.size(); ++j) {
    const Line& line = newLines[j];
    if (j > 0) text += u'\n';
    const std::string& name = names.name(line.speakerID);
    const std::int64_t charStart = offset();
    // Stores the name before upper-casing, since that is what the next call compares to detect a
    // rename.
    out.lines.push_back({line.speakerID, line.wordRange, name, charStart});
    // Upper-casing can change the length ("Straße" becomes "STRASSE"), so the range uses the size
    // of the label and not that of the name.
    const std::u16string label = utf16(base::unicode::uppercased(name));
    text += label;
    out.labels.push_back({line.speakerID, static_cast<std::int64_t>(j),
                          {charStart, static_cast<std::int64_t>(label.size())}});
    for (std::int64_t i = line.wordRange.lower; i < line.wordRange.upper; ++i) {
      const Word& word = data.words[static_cast<std::size_t>(i)];
      // The first word of a line gets its space even if it is punctuation, which keeps it apart
      // from the label.
      if (i == line.wordRange.lower || !isAttachedPunctuation(word.text)) text += u' ';
      while (stamp != stamps.end() && stamp->first < i) ++stamp;
      // A stamped word is preceded by its marker, then by its take tags. Each brings its own
      // trailing space, which stays outside its range.
      if (stamp != stamps.end() && stamp->first == i) {
        const std::u16string marker = utf16(formatTimecode(static_cast<double>(stamp->second)));
        out.markers.push_back({offset(), static_cast<std::int64_t>(marker.size())});
        text += marker;
        text += u' ';
      }
      while (take != takesAt.end() && take->first < i) ++take;
      if (take != takesAt.end() && take->first == i) {
        for (const TakeMark& mark : take->second) {
          const std::u16string tag = utf16(mark.tag());
          out.takes.push_back({{offset(), static_cast<std::int64_t>(tag.size())}, mark.id, mark.kind});
          text += tag;
          text += u' ';
        }
      }
      // Taken after the marker and tags, so the range covers the word alone.
      const std::int64_t wordStart = offset();
      appendUtf16(text, word.text);
      out.wordRanges.push_back({wordStart, offset() - wordStart});
    }
  }

  // The old tail goes only now. delta.text is copied rather than moved, because the caller
  // receives both it and the full text.
  out.text.resize(static_cast<std::size_t>(replaceFrom));
  out.text += text;
  delta.updated = std::move(out);
  return delta;
}

}  // namespace TranscriptRenderer
}  // namespace corvel::core
