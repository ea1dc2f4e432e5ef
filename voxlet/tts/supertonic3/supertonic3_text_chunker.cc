/*
 * Cuts text at ever finer boundaries, going down a level only for a piece that is still too long.
 * The levels below paragraphs share one packing routine, which joins neighbouring pieces while
 * they fit and passes an oversized one to the next level through a callback. All levels append to
 * the same list, so text order depends on closing the current chunk before going down.
 */
#include "voxlet/tts/supertonic3/supertonic3_text_chunker.h"

#include <functional>

#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

// Offsets are UTF-16 units and end is exclusive; the ICU constructor takes a length, hence the
// subtraction.
std::string slice(const icu::UnicodeString& s, int32_t start, int32_t end) {
  return toUtf8(icu::UnicodeString(s, start, end - start));
}

// Greedy packing of pieces joined by `separator`; a piece longer than the
// limit closes the current chunk and goes to `deeper`, after which packing
// starts afresh.
void pack(const std::vector<std::string>& pieces, int maxLen, const std::string& separator,
          std::vector<std::string>& into, const std::function<void(const std::string&)>& deeper) {
  // Counted in bytes, which equals characters for the ASCII separators used here: 1 for a space, 2
  // for a comma and space.
  const int sep = static_cast<int>(separator.size());
  std::string current;
  for (const auto& raw : pieces) {
    const std::string piece = trimWhiteSpace(raw);
    // Blank pieces vanish together with their separator, so "a,,b" is rejoined as "a, b".
    if (piece.empty()) continue;
    const int n = Supertonic3TextChunker::length(piece);
    if (n > maxLen) {
      if (const auto c = trimWhiteSpace(current); !c.empty()) into.push_back(c);
      current.clear();
      deeper(piece);
    } else if (!current.empty() && Supertonic3TextChunker::length(current) + n + sep > maxLen) {
      // With a limit of 8, "one" and "two" need 3 + 3 + 2 = 8 and stay together; adding "three"
      // would need 8 + 5 + 2 = 15, so "one, two" is closed.
      into.push_back(trimWhiteSpace(current));
      current = piece;
    } else {
      current = current.empty() ? piece : current + separator + piece;
    }
  }
  if (const auto c = trimWhiteSpace(current); !c.empty()) into.push_back(c);
}

// The size test comes first because the unsigned subtraction would wrap for a suffix longer than
// the text.
bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// A letter with its combining marks counts once, and so does a Hangul syllable, so this can be
// well below the number of text positions the encoder needs.
int Supertonic3TextChunker::length(std::string_view text) {
  return static_cast<int>(graphemeRanges(toUnicode(text)).size());
}

// Paragraphs are never merged, however short. One that fits keeps its inner line breaks.
std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, int maxLen) {
  std::vector<std::string> chunks;
  const std::string trimmed = trimWhiteSpace(text);
  if (trimmed.empty()) return chunks;
  for (const auto& raw : splitParagraphs(trimmed)) {
    const std::string paragraph = trimWhiteSpace(raw);
    if (paragraph.empty()) continue;
    if (length(paragraph) <= maxLen) chunks.push_back(paragraph);
    else packSentences(paragraph, maxLen, chunks);
  }
  return chunks;
}

std::vector<std::string> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
  // A single line break doesn't split. The \s* also takes in further line breaks, so four in a row
  // are one separator.
  static const IcuRegex blankLine(u"\\n\\s*\\n");
  const icu::UnicodeString s = toUnicode(text);
  std::vector<std::string> paragraphs;
  int32_t at = 0;
  for (const auto& m : blankLine.findAll(s)) {
    paragraphs.push_back(slice(s, at, m.start));
    at = m.end;
  }
  // Text ending in a blank line adds no empty last piece, while empty input still gives one empty
  // piece.
  if (at < s.length() || paragraphs.empty()) paragraphs.push_back(slice(s, at, s.length()));
  return paragraphs;
}

std::vector<std::string> Supertonic3TextChunker::splitSentences(std::string_view paragraph) {
  static const IcuRegex boundary(u"([.!?])\\s+");
  static const char* abbreviations[] = {"Dr.",   "Mr.",  "Mrs.", "Ms.",  "Prof.", "Sr.",  "Jr.",
                                        "St.",   "Ave.", "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                        "Co.",   "Corp.", "etc.", "vs.",  "i.e.",  "e.g.", "Ph.D."};
  const icu::UnicodeString s = toUnicode(paragraph);
  const auto matches = boundary.findAll(s);
  if (matches.empty()) return {std::string(paragraph)};
  std::vector<std::string> sentences;
  int32_t start = 0;
  for (const auto& m : matches) {
    // The match starts at the punctuation mark, so the slice lacks it and the captured group puts
    // it back for the abbreviation test.
    const std::string candidate = trimSpacesAndTabs(slice(s, start, m.start)) + toUtf8(*m.groups[1]);
    bool abbreviation = false;
    for (const char* a : abbreviations) abbreviation = abbreviation || endsWith(candidate, a);
    // Leaving start where it is lets the sentence grow: in "Dr. Kim arrived. He", the first match
    // is skipped and the second yields "Dr. Kim arrived."
    if (abbreviation) continue;
    sentences.push_back(slice(s, start, m.end));
    start = m.end;
  }
  if (start < s.length()) sentences.push_back(slice(s, start, s.length()));
  return sentences;
}

void Supertonic3TextChunker::packSentences(std::string_view paragraph, int maxLen, std::vector<std::string>& into) {
  pack(splitSentences(paragraph), maxLen, " ", into,
       [&](const std::string& sentence) { packCommas(sentence, maxLen, into); });
}

void Supertonic3TextChunker::packCommas(std::string_view sentence, int maxLen, std::vector<std::string>& into) {
  std::vector<std::string> parts;
  size_t at = 0;
  // Searching bytes is sound in UTF-8, where a comma never occurs inside a longer sequence. The
  // commas are dropped here and put back by the separator, so "1,000" turns into "1, 000".
  for (size_t comma; (comma = sentence.find(',', at)) != std::string_view::npos; at = comma + 1)
    parts.emplace_back(sentence.substr(at, comma - at));
  parts.emplace_back(sentence.substr(at));
  pack(parts, maxLen, ", ", into, [&](const std::string& part) { packWords(part, maxLen, into); });
}

void Supertonic3TextChunker::packWords(std::string_view part, int maxLen, std::vector<std::string>& into) {
  std::vector<std::string> words;
  const icu::UnicodeString s = toUnicode(part);
  int32_t start = -1;
  // The extra round at s.length() acts as a closing space and ends the last word. Steps go by code
  // point, and i + 1 leaves the loop because moveIndex32 can't pass the end.
  for (int32_t i = 0; i <= s.length(); i = i < s.length() ? s.moveIndex32(i, 1) : i + 1) {
    const bool space = i == s.length() || isWhiteSpace(s.char32At(i));
    if (space && start >= 0) {
      words.push_back(slice(s, start, i));
      start = -1;
    } else if (!space && start < 0) {
      start = i;
    }
  }
  // A word longer than the limit stays a chunk of its own.
  pack(words, maxLen, " ", into, [&](const std::string& word) { into.push_back(word); });
}

}  // namespace voxlet::tts
