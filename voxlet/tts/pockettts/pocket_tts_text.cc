/*
 * Prepares text for speech: cleans it, cuts it into chunks that fit a token limit and the cache
 * positions left after the voice, and gives a chunk its spoken form. Cutting goes from coarse to
 * fine, from the whole text to sentences, clauses and words, and neighbouring pieces are then
 * joined again as far as the limits allow. Candidates are measured in normalised form, because
 * padding, a capital or an added period can change the token count. Nothing is kept between calls
 * except word tables and a pattern built on first use.
 */
#include "voxlet/tts/pockettts/pocket_tts_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::PocketTtsSynthesizer {
namespace {

// The user-perceived characters of a UTF-8 text.
std::vector<std::string> characters(const std::string& text) {
  // Splits by grapheme, so an "e" with a combining accent is one element. Comparisons such as c ==
  // "." therefore test the whole character and not a byte of it.
  const auto u = toUnicode(text);
  std::vector<std::string> out;
  for (const auto& [start, end] : graphemeRanges(u)) out.push_back(toUtf8(u.tempSubStringBetween(start, end)));
  return out;
}

// These tests look at the first code point alone; combining marks after it do not count.
bool isLetter(const std::string& c) { return u_isalpha(firstScalar(c)); }
bool isNumber(const std::string& c) { return isNumberScalar(firstScalar(c)); }
bool isUpperCase(const std::string& c) { return u_isUUppercase(firstScalar(c)); }

// The root locale keeps the result independent of the host's settings; a Turkish locale, for
// instance, would map "I" differently and break the abbreviation lookup.
std::string lower(const std::string& s) {
  auto u = toUnicode(s);
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

// The result can be longer than the input: "ß" becomes "SS".
std::string upper(const std::string& s) {
  auto u = toUnicode(s);
  u.toUpper(icu::Locale::getRoot());
  return toUtf8(u);
}

// Joins the half-open range [begin, end); an empty range gives an empty string.
std::string join(const std::vector<std::string>& words, size_t begin, size_t end) {
  std::string s;
  for (size_t i = begin; i < end; ++i) s += (i > begin ? " " : "") + words[i];
  return s;
}

// The search goes on behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty, as an empty pattern would match without end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Languages other than french24L share the English list.
const std::unordered_set<std::string>& abbreviationSet(PocketTtsLanguage language) {
  static const std::unordered_set<std::string> english(abbreviations().begin(), abbreviations().end());
  static const std::unordered_set<std::string> french(frenchAbbreviations().begin(), frenchAbbreviations().end());
  return language == PocketTtsLanguage::french24L ? french : english;
}

size_t countTokens(const SentencePieceTokenizer& tokenizer, const std::string& text) {
  return tokenizer.tokenCount(text);
}

// The voice, the text and the estimated speech share one cache, so their sum must stay within
// kvCacheMaxLen. Voice position 3, 10 tokens and a two-word text need 3 + 10 + 38 = 51 positions.
// Without a position there is no cache limit. The sum is taken in 64 bits so that large counts
// cannot overflow an int.
bool cacheFits(std::optional<int> position, size_t tokens, const std::string& normalized) {
  return !position ||
         *position + static_cast<int64_t>(tokens) + estimateRequiredCacheFrames(normalized) <=
             PocketTtsConstants::kvCacheMaxLen;
}

// Measures the piece as a full sentence, with capital, final period and possible padding, even if
// it is later spoken as a mid-sentence part.
bool fits(const std::string& s, const SentencePieceTokenizer& tokenizer, int maxTokens, std::optional<int> position,
          PocketTtsLanguage language) {
  const auto normalized = normalizeText(s, false, language).text;
  const size_t tokens = countTokens(tokenizer, normalized);
  return static_cast<int64_t>(tokens) <= maxTokens && cacheFits(position, tokens, normalized);
}

// Drops pieces that hold nothing but spaces and tabs, so the splitters do not return empty
// strings.
void emitTrimmed(std::vector<std::string>& out, const std::string& piece) {
  auto t = trimSpacesAndTabs(piece);
  if (!t.empty()) out.push_back(std::move(t));
}

}  // namespace

// Entries are lower case and lack the final period, since splitSentences() strips the period and
// lowers the word before looking it up. New entries must follow this form.
const std::vector<std::string>& abbreviations() {
  static const std::vector<std::string> words{
      "dr",  "mr",   "mrs",  "ms",   "prof", "sr",  "jr",   "st",     "vs",  "etc", "inc", "ltd",
      "co",  "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
      "cpl", "pvt",  "capt", "lt",   "col",  "maj", "cmdr", "adm",    "rev", "sen", "rep"};
  return words;
}

const std::vector<std::string>& frenchAbbreviations() {
  static const std::vector<std::string> words{
      "m",  "mm",   "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
      "mes", "st",  "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
      "pp", "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
  return words;
}

std::string cleanText(const std::string& text, PocketTtsLanguage language) {
  // Trimming comes first, so whitespace at the ends is removed and not turned into a space by the
  // collapsing below.
  std::string s = trimWhiteSpace(text);
  replaceAll(s, "\u2018", "'");
  replaceAll(s, "\u2019", "'");
  replaceAll(s, "\u201C", "\"");
  replaceAll(s, "\u201D", "\"");
  if (language == PocketTtsLanguage::french24L) {
    // French quotation marks and no-break spaces become plain ones, so that the later splitting at
    // ' ' sees the words they separate.
    replaceAll(s, "\u00AB", "\"");
    replaceAll(s, "\u00BB", "\"");
    replaceAll(s, "\u00A0", " ");
    replaceAll(s, "\u202F", " ");
  }
  static const IcuRegex whitespaceRun(u"\\s+");
  const auto u = toUnicode(s);
  const auto runs = whitespaceRun.findAll(u);
  if (runs.empty()) return s;
  icu::UnicodeString out;
  int32_t at = 0;
  // Copies the stretch before each run and puts one space in place of the run. In "a \n b" the run
  // covers units 1 to 4, giving "a", a space, and then the rest "b" after the loop. Line breaks
  // thus end up as spaces.
  for (const auto& m : runs) {
    out.append(u, at, m.start - at);
    out.append(u' ');
    at = m.end;
  }
  out.append(u, at, u.length() - at);
  return toUtf8(out);
}

// Mid-sentence text is only cleaned. Other text loses trailing commas, semicolons and colons, gets
// a capital and ends in a period: "hello world:" becomes "Hello world.". If it has fewer words
// than the threshold, eight spaces go in front and the short-text frame count is returned with it.
NormalizedText normalizeText(const std::string& text, bool isMidSentence, PocketTtsLanguage language) {
  std::string s = cleanText(text, language);
  if (!isMidSentence) {
    auto chars = characters(s);
    while (!chars.empty() && (chars.back() == "," || chars.back() == ";" || chars.back() == ":")) chars.pop_back();
    std::string joined;
    for (const auto& c : chars) joined += c;
    s = trimSpacesAndTabs(joined);
    // Split again, because the trimming may have removed characters. The empty checks here keep
    // front() and back() valid for a text that consisted of punctuation alone.
    chars = characters(s);
    if (!chars.empty() && isLetter(chars.front())) {
      chars.front() = upper(chars.front());
      s.clear();
      for (const auto& c : chars) s += c;
    }
    if (!chars.empty() && chars.back() != "." && chars.back() != "!" && chars.back() != "?") s += ".";
  }
  // Counted before the padding is added; splitDroppingEmpty() would ignore the extra spaces
  // anyway.
  const size_t words = splitDroppingEmpty(s, ' ').size();
  if (!isMidSentence && words < static_cast<size_t>(PocketTtsConstants::shortTextWordThreshold))
    return {"        " + s, PocketTtsConstants::shortTextPadFrames};
  return {s, PocketTtsConstants::longTextExtraFrames};
}

int estimateRequiredCacheFrames(const std::string& text) {
  size_t words = 0;
  bool inWord = false;
  const auto u = toUnicode(text);
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    // Moves on by one or two UTF-16 units, so a surrogate pair is read as one code point.
    i += U16_LENGTH(c);
    if (isWhiteSpace(c)) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  const double frames = std::ceil((static_cast<double>(words) * 0.5 + 2.0) * 12.5);
  return std::max(1, static_cast<int>(frames));
}

// Lowers the requested limit to the positions left after the voice, less one that stays free for
// generation. At the last accepted position, kvCacheMaxLen - 2, exactly one token remains, so a
// returned limit is at least 1.
int effectiveMaxTokensPerChunk(int requested, int position) {
  if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
  if (position < 0) throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
  if (position <= PocketTtsConstants::kvCacheMaxLen - 2)
    return std::min(PocketTtsConstants::kvCacheMaxLen - 1 - position, requested);
  throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(position) + " of " +
                                         std::to_string(PocketTtsConstants::kvCacheMaxLen) +
                                         " cache positions, leaving too little room for generation");
}

int voiceCachePosition(const PocketTtsVoiceData& voice) {
  if (voice.cacheSnapshot) {
    if (voice.cacheSnapshot->layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
    // Layers may carry different offsets; the furthest one counts, so that the room left is not
    // overestimated. Offsets are 64-bit and are clamped before the narrowing cast.
    int64_t largest = voice.cacheSnapshot->layers.front().offset;
    for (const auto& l : voice.cacheSnapshot->layers) largest = std::max(largest, l.offset);
    return static_cast<int>(std::clamp<int64_t>(largest, INT32_MIN, INT32_MAX));
  }
  // A voice given as a prompt takes one position more than its length: 125 gives 126. Without a
  // prompt nothing is taken.
  return voice.promptLength <= 0 ? 0 : voice.promptLength + 1;
}

// "!" and "?" end a sentence wherever they stand; a period does not after a known abbreviation,
// after a single capital such as an initial, or before a digit. "Dr. Smith paid 3.5. He left."
// gives "Dr. Smith paid 3.5." and "He left.".
std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language) {
  const auto chars = characters(text);
  const auto& known = abbreviationSet(language);
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < chars.size(); ++i) {
    const auto& c = chars[i];
    current += c;
    if (c != "." && c != "!" && c != "?") continue;
    bool ends = true;
    if (c == ".") {
      std::string t = trimSpacesAndTabs(current);
      // Takes off the period just read, so the last word can be compared with the table.
      if (!t.empty() && t.back() == '.') t.pop_back();
      const auto words = splitDroppingEmpty(t, ' ');
      const std::string last = words.empty() ? t : words.back();
      const auto lastChars = characters(last);
      if (known.contains(lower(last)) || (lastChars.size() == 1 && isUpperCase(lastChars[0])) ||
          (i + 1 < chars.size() && isNumber(chars[i + 1])))
        ends = false;
    }
    if (ends) {
      emitTrimmed(out, current);
      current.clear();
    }
  }
  // Text after the last end mark is kept as a sentence too.
  emitTrimmed(out, current);
  return out;
}

std::vector<std::string> splitAtClauseBoundaries(const std::string& text) {
  const auto chars = characters(text);
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < chars.size(); ++i) {
    const auto& c = chars[i];
    current += c;
    if (c != "," && c != ";" && c != ":") continue;
    // A comma between digits belongs to a number, so "1,000" stays whole. The mark otherwise
    // remains at the end of the clause it closes.
    if (c == "," && i > 0 && i + 1 < chars.size() && isNumber(chars[i - 1]) && isNumber(chars[i + 1])) continue;
    emitTrimmed(out, current);
    current.clear();
  }
  emitTrimmed(out, current);
  return out;
}

// Fills pieces greedily: a word joins the current piece as long as the whole still fits. The first
// word of a piece is accepted without measuring, so a word that is too long on its own becomes a
// piece over the limit instead of being lost.
std::vector<std::string> splitAtWordBoundaries(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, std::optional<int> position,
                                               PocketTtsLanguage language) {
  const auto words = splitDroppingEmpty(text, ' ');
  if (words.size() < 2) return {text};
  std::vector<std::vector<std::string>> pieces;
  std::vector<std::string> current;
  for (const auto& word : words) {
    auto candidate = current;
    candidate.push_back(word);
    if (current.empty() || fits(join(candidate, 0, candidate.size()), tokenizer, maxTokens, position, language)) {
      current = std::move(candidate);
    } else {
      pieces.push_back(std::move(current));
      current = {word};
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));

  // A lone last word takes the word before it along when both pieces still fit.
  if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() > 1) {
    auto& before = pieces[pieces.size() - 2];
    // For example "a b c" and "d" become "a b" and "c d". Both new pieces are measured first, as
    // the moved word may push the last one over the limit.
    const std::string newBefore = join(before, 0, before.size() - 1);
    const std::string newLast = before.back() + " " + pieces.back()[0];
    if (fits(newBefore, tokenizer, maxTokens, position, language) &&
        fits(newLast, tokenizer, maxTokens, position, language)) {
      // This must come before the pop_back(), which removes the word being copied.
      pieces.back() = {before.back(), pieces.back()[0]};
      before.pop_back();
    }
  }
  std::vector<std::string> out;
  for (const auto& p : pieces) out.push_back(join(p, 0, p.size()));
  return out;
}

// Collects clauses greedily and cuts a clause into words just when it does not fit alone. The
// result has at least one entry, if need be the sentence itself.
std::vector<std::string> splitOversizedSentence(const std::string& sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens, std::optional<int> position,
                                                PocketTtsLanguage language) {
  std::vector<std::string> out;
  std::string current;
  for (const auto& clause : splitAtClauseBoundaries(sentence)) {
    const std::string candidate = current.empty() ? clause : current + " " + clause;
    if (fits(candidate, tokenizer, maxTokens, position, language)) {
      current = candidate;
      continue;
    }
    // Written out before the oversized clause is handled, so the pieces stay in the order of the
    // text.
    if (!current.empty()) out.push_back(current);
    current.clear();
    if (fits(clause, tokenizer, maxTokens, position, language)) {
      current = clause;
    } else {
      for (auto& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens, position, language))
        out.push_back(std::move(piece));
    }
  }
  if (!current.empty()) out.push_back(current);
  if (out.empty()) out.push_back(sentence);
  return out;
}

// Two limits apply: the preferred one to the cleaned text and the hard one to its normalised form,
// which must also fit the cache. The result has at least one chunk, even for an empty text.
std::vector<TextChunk> chunkTextWithMetadata(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> position, PocketTtsLanguage language) {
  // A preferred limit above the hard one has no effect.
  const int preferred = preferredMaxTokens ? std::min(*preferredMaxTokens, maxTokens) : maxTokens;
  const auto within = [&](size_t count, int limit) { return static_cast<int64_t>(count) <= limit; };
  const std::string cleaned = cleanText(text, language);
  {
    const auto normalized = normalizeText(cleaned, false, language).text;
    const size_t normalizedTokens = countTokens(tokenizer, normalized);
    if (within(countTokens(tokenizer, cleaned), preferred) && within(normalizedTokens, maxTokens) &&
        cacheFits(position, normalizedTokens, normalized))
      return {{cleaned, false}};
  }
  std::vector<TextChunk> pieces;
  for (const auto& sentence : splitSentences(cleaned, language)) {
    if (fits(sentence, tokenizer, maxTokens, position, language)) {
      pieces.push_back({sentence, false});
      continue;
    }
    const auto parts = splitOversizedSentence(sentence, tokenizer, maxTokens, position, language);
    // Parts after the first continue a sentence, so they must not get a capital, a final period or
    // padding later.
    for (size_t i = 0; i < parts.size(); ++i) pieces.push_back({parts[i], i > 0});
  }
  if (pieces.empty()) return {{cleaned, false}};

  std::vector<TextChunk> chunks;
  TextChunk current = pieces.front();
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto& piece = pieces[i];
    // Pieces merge only with a neighbour of the same kind, because one flag covers the whole
    // chunk. If a sentence A is followed by B cut into B1, B2 and B3, then A may join B1 and B2
    // may join B3, but B1 and B2 stay apart.
    if (piece.isMidSentence == current.isMidSentence) {
      const std::string merged = current.text + " " + piece.text;
      const auto normalized = normalizeText(merged, current.isMidSentence, language).text;
      const size_t normalizedTokens = countTokens(tokenizer, normalized);
      if (within(countTokens(tokenizer, merged), preferred) && within(normalizedTokens, maxTokens) &&
          cacheFits(position, normalizedTokens, normalized)) {
        current.text = merged;
        continue;
      }
    }
    chunks.push_back(std::move(current));
    current = piece;
  }
  // The loop writes a chunk out when the next one begins, so the last is still pending here.
  chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace voxlet::tts::PocketTtsSynthesizer
