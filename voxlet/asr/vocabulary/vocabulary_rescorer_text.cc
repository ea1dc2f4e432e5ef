// The rescorer's text utilities: word-boundary marks, normalisation and
// similarity, the spellings of a term, capitalisation, and locating words in
// the transcript they came from.
#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "voxlet/asr/vocabulary/similarity_text.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer_internal.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace vt = vocabulary_text;

namespace {

// Returns -1 for empty text, which matches no character class. A UTF-8 scalar takes at most four
// bytes, so decoding a four-byte prefix is enough; the cut may split a later scalar, but only the
// first is read.
int32_t firstScalar(std::string_view text) {
  auto s = vt::scalars(text.substr(0, std::min<size_t>(text.size(), 4)));
  return s.empty() ? -1 : s.front();
}

bool hasLetterOrNumber(std::string_view text) {
  for (int32_t c : vt::scalars(text))
    if (vt::isLetter(c) || vt::isNumber(c)) return true;
  return false;
}

// Byte offsets of every character (grapheme cluster) boundary, 0 and the end included.
std::vector<int64_t> characterBoundaries(const std::string& text) {
  // For "aé" with a two-byte é this gives {0, 1, 3}. The list ascends, which the binary searches
  // below depend on.
  std::vector<int64_t> b{0};
  int64_t at = 0;
  for (const auto& c : StringUtils::characters(text)) {
    at += static_cast<int64_t>(c.size());
    b.push_back(at);
  }
  return b;
}

bool isBoundary(const std::vector<int64_t>& boundaries, int64_t offset) {
  return std::binary_search(boundaries.begin(), boundaries.end(), offset);
}

}  // namespace

// Accepts either the tokenizer's mark or a plain leading space; an empty piece is no boundary.
bool isWordBoundary(std::string_view piece) {
  return piece.rfind(kWordBoundaryMark, 0) == 0 || (!piece.empty() && piece.front() == ' ');
}

// Removes at most one mark, so a second leading space stays in the text. The mark is cut by its
// byte length because it is longer than one byte.
std::string stripWordBoundaryPrefix(std::string_view piece) {
  if (piece.rfind(kWordBoundaryMark, 0) == 0) return std::string(piece.substr(kWordBoundaryMark.size()));
  if (!piece.empty() && piece.front() == ' ') return std::string(piece.substr(1));
  return std::string(piece);
}

// Only ever raises the first letter: "Siobahn" turns "siobhan" into "Siobhan", but a lower-case
// original leaves "Nguyen" with its capital. A replacement starting with a capital or a digit is
// returned unchanged.
std::string VocabularyRescorer::preserveCapitalization(const std::string& original, const std::string& replacement) {
  if (original.empty() || replacement.empty()) return replacement;
  if (!vt::isUppercase(firstScalar(original))) return replacement;
  if (!vt::isLowercase(firstScalar(replacement))) return replacement;
  const auto chars = StringUtils::characters(replacement);
  // The tail is cut by the byte size of the old first character, so an upper-case form of another
  // length does not shift it.
  return vt::uppercased(chars.front()) + replacement.substr(chars.front().size());
}

// Lower-cases, keeps letters, numbers, apostrophes and hyphens, and collapses whitespace. Other
// characters vanish without leaving a gap: "New,  York!" becomes "new york", but "a/b" becomes
// "ab". The result can be empty.
std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
  const std::string lower = vt::lowercased(text);
  std::string out;
  out.reserve(lower.size());
  // Starts as true so that leading whitespace adds nothing. Dropped punctuation leaves the flag
  // alone, so "a , b" still gets a single space.
  bool lastWasSpace = true;
  // Pure ASCII text can be filtered byte by byte without decoding scalars.
  bool ascii = std::all_of(lower.begin(), lower.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char c : lower) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c == '-') {
        out += c;
        lastWasSpace = false;
      } else if (c == ' ' || c == '\t' || c == '\n') {
        if (!lastWasSpace && !out.empty()) out += ' ';
        lastWasSpace = true;
      }
    }
  } else {
    for (int32_t c : vt::scalars(lower)) {
      // Combining marks are kept so that a decomposed accent stays with its letter.
      if (vt::isLetter(c) || vt::isMark(c) || vt::isNumber(c) || c == '\'' || c == '-') {
        vt::appendScalar(out, c);
        lastWasSpace = false;
      } else if (c == ' ' || c == '\t' || c == '\n') {
        if (!lastWasSpace && !out.empty()) out += ' ';
        lastWasSpace = true;
      }
    }
  }
  // At most one trailing space can be left by the loops, and it is trimmed here.
  return std::string(vt::trimmedWhitespaceAndNewlines(out));
}

// Ignores case but not punctuation; normalizeForSimilarity has to be applied first where
// punctuation should not count.
float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
  return similarity(SimilarityText::of(vt::lowercased(a)), SimilarityText::of(vt::lowercased(b)));
}

// Yields the distinct normalized spellings of a term, canonical one first. An alias that
// normalizes to an earlier form is dropped, so the form keeps the label of whichever spelling came
// first.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const std::string& canonicalTerm, const std::vector<std::string>& aliases) {
  std::vector<NormalizedForm> forms;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& text, std::optional<std::string> alias) {
    std::string normalized = normalizeForSimilarity(text);
    // The insert both tests for a duplicate and records the form. Empty forms, such as those of
    // pure punctuation, are skipped.
    if (normalized.empty() || !seen.insert(normalized).second) return;
    // Must be counted before the string is moved into the form on the next line.
    const int64_t words = rescorer_internal::wordCount(normalized);
    forms.push_back(NormalizedForm{std::move(normalized), words, std::move(alias)});
  };
  add(canonicalTerm, std::nullopt);
  for (const auto& a : aliases) add(a, a);
  return forms;
}

// Pools the aliases of all vocabulary entries with the same lower-cased text, so a term listed
// twice can be matched by either entry's aliases.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
  std::vector<std::string> aliases;
  for (const auto& other : vocabulary.terms)
    if (other.textLowercased == term.textLowercased && other.aliases)
      aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
  // Covers a term that is not itself in the vocabulary. For one that is, the aliases are added
  // twice and normalizedForms removes the repeats.
  if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
  return normalizedForms(term.text, aliases);
}

std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
  std::unordered_set<std::string> set;
  for (const auto& term : vocabulary.terms) {
    if (auto n = normalizeForSimilarity(term.text); !n.empty()) set.insert(std::move(n));
    if (term.aliases)
      for (const auto& a : *term.aliases)
        if (auto n = normalizeForSimilarity(a); !n.empty()) set.insert(std::move(n));
  }
  return set;
}

// Takes byte offsets and refuses a range that leaves the text or cuts through a character: in "é!"
// the range {1, 2} splits a two-byte é and gives nullopt. An empty range on a boundary gives an
// empty string.
std::optional<std::string> VocabularyRescorer::substring(const std::string& text, HalfOpenRange r) {
  if (r.lowerBound < 0 || r.upperBound < r.lowerBound || r.upperBound > static_cast<int64_t>(text.size()))
    return std::nullopt;
  const auto boundaries = characterBoundaries(text);
  if (!isBoundary(boundaries, r.lowerBound) || !isBoundary(boundaries, r.upperBound)) return std::nullopt;
  return text.substr(static_cast<size_t>(r.lowerBound), static_cast<size_t>(r.count()));
}

const std::unordered_set<std::string>& VocabularyRescorer::leadingQuotationWrappers() {
  // The straight quote stands in both the leading and the trailing set because it shows no
  // direction. Entries are whole characters, as lookups are made one grapheme at a time.
  static const std::unordered_set<std::string> s{"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"};
  return s;
}
const std::unordered_set<std::string>& VocabularyRescorer::trailingQuotationWrappers() {
  static const std::unordered_set<std::string> s{"\"", "\u201D", "\u00BB", "\u203A", "\u300D", "\u300F"};
  return s;
}
const std::unordered_set<std::string>& VocabularyRescorer::trailingSentencePunctuation() {
  static const std::unordered_set<std::string> s{".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"};
  return s;
}
const std::unordered_set<std::string>& VocabularyRescorer::technicalPunctuation() {
  // These may stand at the edge of a word as part of it, as in "C#". The full stop is also
  // sentence punctuation and is stripped from the end first, so here it matters only at the front,
  // as in ".env".
  static const std::unordered_set<std::string> s{"#", ".", "@", "%", "&", "*", "/",
                                                 "\\", "_", "-", "`", "'", "\u2019", "^"};
  return s;
}

// Decides whether a character may be the outer edge of a replaceable range: a letter, a number,
// technical punctuation, or a mathematical or currency symbol with optional combining marks. "€"
// passes and "(" does not.
bool VocabularyRescorer::isSafeLexicalBoundary(std::string_view character) {
  const int32_t first = firstScalar(character);
  if (vt::isLetter(first) || vt::isNumber(first)) return true;
  if (technicalPunctuation().count(std::string(character))) return true;
  // Without this flag an empty string or a lone combining mark would pass, since the loop finds
  // nothing to reject.
  bool sawSymbol = false;
  for (int32_t c : vt::scalars(character)) {
    if (vt::isMark(c)) continue;
    if (!vt::isMathOrCurrency(c)) return false;
    sawSymbol = true;
  }
  return sawSymbol;
}

// Shrinks a word's byte range to the part that may be replaced. For “Siobahn”, with its comma the
// range {0, 14} becomes {3, 10}: three bytes of opening quote go at the front, the comma and three
// bytes of closing quote at the end.
std::optional<HalfOpenRange> VocabularyRescorer::lexicalUTF8Range(HalfOpenRange range, const std::string& text) {
  if (range.isEmpty() || range.lowerBound < 0 || range.upperBound > static_cast<int64_t>(text.size()))
    return std::nullopt;
  std::vector<std::string> chars =
      StringUtils::characters(std::string_view(text).substr(static_cast<size_t>(range.lowerBound),
                                                            static_cast<size_t>(range.count())));
  // begin and end count characters while lower and upper count bytes; each step must move both
  // members of a pair together.
  size_t begin = 0, end = chars.size();
  int64_t lower = range.lowerBound, upper = range.upperBound;
  while (begin < end && leadingQuotationWrappers().count(chars[begin])) lower += static_cast<int64_t>(chars[begin++].size());
  if (begin == end) return std::nullopt;
  while (end > begin &&
         (trailingQuotationWrappers().count(chars[end - 1]) || trailingSentencePunctuation().count(chars[end - 1])))
    upper -= static_cast<int64_t>(chars[--end].size());
  if (begin == end) return std::nullopt;
  // Anything else at an edge, such as a bracket, rejects the whole range instead of being trimmed
  // away.
  if (!isSafeLexicalBoundary(chars[begin]) || !isSafeLexicalBoundary(chars[end - 1])) return std::nullopt;
  return HalfOpenRange{lower, upper};
}

// Finds where the words stand in the text, in order, and answers only if there is exactly one way
// to place them without leaving a letter or number uncovered. No placement and several placements
// both give nullopt.
std::optional<std::vector<HalfOpenRange>> VocabularyRescorer::placeWordsInText(const std::string& text,
                                                                               const std::vector<std::string>& words) {
  if (words.empty()) return std::vector<HalfOpenRange>{};
  // An empty word would match at every offset without moving the cursor.
  for (const auto& w : words)
    if (w.empty()) return std::nullopt;
  const auto boundaries = characterBoundaries(text);
  const int64_t n = static_cast<int64_t>(text.size());
  // Offset of the first letter or number at or after each boundary, by character.
  std::vector<int64_t> nextAlnum(boundaries.size(), n);
  {
    const auto chars = StringUtils::characters(text);
    // Filled from the back so that each entry can reuse the next. The final entry keeps the value
    // n, meaning that no letter or number follows.
    for (size_t i = chars.size(); i-- > 0;)
      nextAlnum[i] = hasLetterOrNumber(chars[i]) ? boundaries[i] : nextAlnum[i + 1];
  }
  auto alnumFrom = [&](int64_t offset) {
    auto it = std::lower_bound(boundaries.begin(), boundaries.end(), offset);
    return nextAlnum[static_cast<size_t>(it - boundaries.begin())];
  };
  // Placements are counted (up to two) level by level: the states of a level
  // are the cursors the words so far can end at, each with the number of ways
  // to get there and, for a unique way, where it came from. Iterating instead
  // of recursing keeps a long transcript from exhausting the stack.
  struct State {
    // Capped at 2, since only "one way" and "more than one" matter; this also prevents overflow.
    int count;
    int64_t previousCursor;
    int64_t start;
  };
  std::vector<std::map<int64_t, State>> levels(words.size() + 1);
  levels[0][0] = State{1, -1, -1};
  // Words of punctuation alone can sit at many places; past this much work
  // the placement is taken as not unique rather than searched to the end.
  int64_t budget = 16 * static_cast<int64_t>(words.size() + text.size()) + 1024;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    for (const auto& [cursor, state] : levels[i]) {
      // A word may start no later than the next letter or number, so only spaces and punctuation
      // can be skipped. In "a, b" the cursor after "a" is 1 and the limit is 3, exactly where "b"
      // starts.
      const int64_t limit = alnumFrom(cursor);
      for (size_t at = text.find(word, static_cast<size_t>(cursor));
           at != std::string::npos && static_cast<int64_t>(at) <= limit; at = text.find(word, at + 1)) {
        const int64_t start = static_cast<int64_t>(at), end = start + static_cast<int64_t>(word.size());
        if (--budget < 0) return std::nullopt;
        // Drops matches that cut a character, such as "e" found in front of a combining accent.
        if (!isBoundary(boundaries, start) || !isBoundary(boundaries, end)) continue;
        // A second path to the same end raises the count but keeps the first predecessor. That is
        // harmless, because the predecessor is read only when the total is 1, and then every state
        // on the path has a single origin.
        auto [it, inserted] = levels[i + 1].try_emplace(end, State{0, cursor, start});
        it->second.count = std::min(2, it->second.count + state.count);
      }
    }
    if (levels[i + 1].empty()) return std::nullopt;
  }
  int total = 0;
  int64_t last = -1;
  for (const auto& [cursor, state] : levels[words.size()]) {
    // Letters or numbers left over after the last word mean the words do not cover the text, so
    // this ending is discarded.
    if (alnumFrom(cursor) < n) continue;
    // Different endings add up too: the single word "." fits ".." at two places, which makes the
    // total 2 and the result nullopt.
    total = std::min(2, total + state.count);
    last = cursor;
  }
  if (total != 1) return std::nullopt;
  std::vector<HalfOpenRange> ranges(words.size());
  // Walks back from the only valid end; each state supplies its word's start and the key of the
  // level before.
  for (size_t i = words.size(); i-- > 0;) {
    const State& state = levels[i + 1].at(last);
    ranges[i] = HalfOpenRange{state.start, last};
    last = state.previousCursor;
  }
  return ranges;
}

// Returns one slot per word in the same order. If the words cannot be placed uniquely every slot
// is empty; otherwise only words without a usable lexical range are.
std::vector<std::optional<HalfOpenRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    const std::string& baseText, const std::vector<std::string>& baseWords) {
  std::vector<std::optional<HalfOpenRange>> out(baseWords.size());
  auto placed = placeWordsInText(baseText, baseWords);
  if (!placed) return out;
  for (size_t i = 0; i < placed->size(); ++i) out[i] = lexicalUTF8Range((*placed)[i], baseText);
  return out;
}

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
  // Entries are lower case, so a word has to be lower-cased before it is looked up.
  static const std::unordered_set<std::string> s{
      "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then",
      "than", "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about",
      "into", "over", "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being",
      "am", "have", "has", "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she",
      "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this",
      "that", "these", "those", "who", "what", "which", "where", "when", "how", "why"};
  return s;
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
  static const std::unordered_set<std::string> s = [] {
    // Starts from a copy of the multi-word set, so a word added there becomes a stopword here too.
    // The reverse does not hold: "new" is listed only here.
    std::unordered_set<std::string> all = multiWordStopwords();
    for (const char* w : {"go", "goes", "went", "come", "comes", "came", "get", "got", "take", "took", "make", "made",
                          "say", "said", "see", "saw", "know", "knew", "think", "thought", "just", "also", "only",
                          "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new", "old",
                          "good", "great", "first", "last"})
      all.insert(w);
    return all;
  }();
  return s;
}

}  // namespace voxlet
