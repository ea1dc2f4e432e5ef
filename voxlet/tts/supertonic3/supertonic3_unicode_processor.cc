/*
 * Turns text into the id rows and masks of the Supertonic3 models. `encode` checks each language
 * code, sends the text through `preprocess`, splits the result into code points and maps them
 * through `indexer`; `mask` then marks how much of each row is used. `scalarCount` runs the same
 * preprocessing, so its count agrees with the positions `encode` fills as long as the text fits a
 * row. The rewriting steps in `preprocess` depend on their order, since later ones work on what
 * earlier ones leave behind.
 */
#include "voxlet/tts/supertonic3/supertonic3_unicode_processor.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/supertonic3/supertonic3_constants.h"

namespace voxlet::tts {
namespace {

bool isDroppedSymbol(UChar32 c) {
  static constexpr std::pair<UChar32, UChar32> ranges[] = {
      {0x1F1E6, 0x1F1FF}, {0x2600, 0x26FF},   {0x2700, 0x27BF},   {0x1F300, 0x1F64F},
      {0x1F680, 0x1F6FF}, {0x1F700, 0x1F7FF}, {0x1F800, 0x1F9FF}, {0x1FA00, 0x1FAFF}};
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

void replaceAll(icu::UnicodeString& s, const char16_t* from, const char16_t* to) {
  s.findAndReplace(icu::UnicodeString(from), icu::UnicodeString(to));
}

// Replaces until no occurrence is left (a run of four quotes becomes one).
void collapse(icu::UnicodeString& s, const char16_t* pair, const char16_t* single) {
  // The loop ends because each pass shortens the string, so `single` must be shorter than `pair`.
  const icu::UnicodeString p(pair);
  while (s.indexOf(p) >= 0) replaceAll(s, pair, single);
}

// Compares a whole grapheme cluster, not a code point: a full stop with a combining mark on it
// does not count as closing.
bool isClosing(const icu::UnicodeString& character) {
  static const char16_t* closers[] = {u".", u"!", u"?", u";", u":", u",", u"'", u"\"",
                                      u"\u201C", u"\u201D", u"\u2018", u"\u2019", u")", u"]", u"}", u"\u2026",
                                      u"\u3002", u"\u300D", u"\u300F", u"\u3011", u"\u3009", u"\u300B", u"\u203A",
                                      u"\u00BB"};
  for (const char16_t* c : closers)
    if (character == icu::UnicodeString(c)) return true;
  return false;
}

std::u32string scalars(const icu::UnicodeString& s) {
  std::u32string out;
  // Steps by code point, so a surrogate pair gives one element, not two.
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(s.char32At(i)));
  return out;
}

}  // namespace

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
  UErrorCode status = U_ZERO_ERROR;
  // Decomposition changes the length: "é" becomes two code points and the Korean syllable "안"
  // three. If ICU cannot supply the normalizer or fails, the text goes on undecomposed.
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString s = toUnicode(text);
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfkd->normalize(s, status);
    if (U_SUCCESS(status)) s = decomposed;
  }
  icu::UnicodeString kept;
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    UChar32 c = s.char32At(i);
    if (!isDroppedSymbol(c)) kept.append(c);
  }
  s = kept;
  // Applied from first to last over the whole string. Symbols turn into spaces before the
  // punctuation rules run, so "[a], b" becomes " a , b" and then " a, b". Double spaces left by
  // the expansions are removed further down.
  static const std::pair<const char16_t*, const char16_t*> replacements[] = {
      {u"\u2013", u"-"}, {u"\u2011", u"-"}, {u"\u2014", u"-"}, {u"_", u" "},   {u"\u201C", u"\""}, {u"\u201D", u"\""},
      {u"\u2018", u"'"}, {u"\u2019", u"'"}, {u"\u00B4", u"'"}, {u"`", u"'"},   {u"[", u" "},       {u"]", u" "},
      {u"|", u" "},      {u"/", u" "},      {u"#", u" "},      {u"\u2192", u" "}, {u"\u2190", u" "},
      // deletions
      {u"\u2665", u""},  {u"\u2606", u""},  {u"\u2661", u""},  {u"\u00A9", u""}, {u"\\", u""},
      // expansions
      {u"@", u" at "},   {u"e.g.,", u"for example, "}, {u"i.e.,", u"that is, "},
      // no space before punctuation
      {u" ,", u","},     {u" .", u"."},     {u" !", u"!"},     {u" ?", u"?"},   {u" ;", u";"},      {u" :", u":"},
      {u" '", u"'"}};
  for (const auto& [from, to] : replacements) replaceAll(s, from, to);
  // Runs after the replacements so that curly quotes, straight by now, are collapsed too.
  collapse(s, u"\"\"", u"\"");
  collapse(s, u"''", u"'");
  collapse(s, u"``", u"`");

  static const IcuRegex whitespace(u"\\s+");
  icu::UnicodeString spaced;
  int32_t at = 0;
  for (const auto& m : whitespace.findAll(s)) {
    // Copies the text since the last match and puts one space for the whole run, line breaks
    // included.
    spaced.append(s, at, m.start - at).append(u' ');
    at = m.end;
  }
  spaced.append(s, at, s.length() - at);

  std::string body = trimWhiteSpace(toUtf8(spaced));
  // An empty body gets no full stop, which is how `encode` can tell that nothing was left to
  // speak.
  if (!body.empty()) {
    const icu::UnicodeString u = toUnicode(body);
    const auto graphemes = graphemeRanges(u);
    const auto [start, end] = graphemes.back();
    if (!isClosing(icu::UnicodeString(u, start, end - start))) body += ".";
  }
  const std::string code(lang);
  return "<" + code + ">" + body + "</" + code + ">";
}

// The tags and an added full stop count as well: "Hi" in "en" becomes "<en>Hi.</en>", 12
// positions.
int64_t Supertonic3UnicodeProcessor::scalarCount(std::string_view text, std::string_view lang) {
  const icu::UnicodeString s = toUnicode(preprocess(text, lang));
  return s.countChar32();
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<int64_t>& lengths,
                                                                              int64_t maxLen) {
  std::vector<std::vector<std::vector<float>>> out;
  out.reserve(lengths.size());
  for (int64_t length : lengths) {
    std::vector<float> row(static_cast<size_t>(std::max<int64_t>(maxLen, 0)), 0.0f);
    // Clamping keeps the fill inside the row: with maxLen 128, a length of 130 gives 128 ones and
    // a negative length none.
    std::fill(row.begin(), row.begin() + std::clamp<int64_t>(length, 0, maxLen), 1.0f);
    out.push_back({std::move(row)});
  }
  return out;
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
  constexpr int64_t T = Supertonic3Constants::textTFixed;
  std::vector<std::u32string> wrapped;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& code = i < languages.size() ? languages[i] : std::string();
    if (!Supertonic3Constants::isAvailableLanguage(code)) throw Supertonic3Error::unsupportedLanguage(code);
    const std::string w = preprocess(texts[i], code);
    // Two copies of the code plus the five characters of "<", ">", "</" and ">" mean an empty
    // body: 9 bytes for "en".
    if (w.size() == 2 * code.size() + 5) throw Supertonic3Error::emptyText();  // "<xx></xx>"
    wrapped.push_back(scalars(toUnicode(w)));
  }
  Encoded result;
  std::vector<int64_t> lengths;
  for (const auto& w : wrapped) {
    // The cut falls at the end of the wrapped text, so a text that is too long loses its closing
    // tag first.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(w.size()), T);
    std::vector<int64_t> row(T, 0);
    for (int64_t i = 0; i < n; ++i) {
      const auto v = static_cast<uint64_t>(w[static_cast<size_t>(i)]);
      row[static_cast<size_t>(i)] = v < indexer.size() ? indexer[static_cast<size_t>(v)] : -1;
    }
    result.ids.push_back(std::move(row));
    lengths.push_back(n);
  }
  result.mask = mask(lengths, T);
  return result;
}

}  // namespace voxlet::tts
