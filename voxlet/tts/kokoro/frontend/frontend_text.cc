/*
 * Provides the Unicode text helpers for the front-end, with ICU doing the work behind UTF-8
 * strings. Text can be taken apart as user-perceived characters, each a string, or as single
 * scalars; the classification functions judge a character by its first scalar. Case mapping,
 * normalisation and segmentation use the root locale or none, so results do not depend on the
 * user's settings. Malformed UTF-8 becomes U+FFFD when decoded and raises no error.
 */
#include "voxlet/tts/kokoro/frontend/frontend_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace voxlet::tts::kokoro::text {

namespace {

// The length is narrowed to 32 bits, so a single text must stay below 2 GiB.
icu::UnicodeString u(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// A failed getInstance call shows up as a null normaliser. In that case, or if normalising fails,
// the input comes back unchanged.
std::string normalizeWith(const icu::Normalizer2* normalizer, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  if (!normalizer) return std::string(text);
  icu::UnicodeString out = normalizer->normalize(u(text), status);
  return U_SUCCESS(status) ? utf8(out) : std::string(text);
}

}  // namespace

// Splits into grapheme clusters, so a letter with combining accents stays one element. CR takes
// the slow path because CR LF forms a single cluster.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // Pure ASCII without CR is one character per byte: the common fast path.
  bool simple = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
      simple = false;
      break;
    }
  if (simple) {
    out.reserve(text.size());
    for (char c : text) out.emplace_back(1, c);
    return out;
  }
  // A break iterator holds a position and is costly to create, so each thread keeps its own. It is
  // reused, and setText must therefore run on every call.
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  UErrorCode status = U_ZERO_ERROR;
  if (!iterator) iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString s = u(text);
  iterator->setText(s);
  int32_t start = iterator->first();
  // Each boundary closes one character and opens the next, so the pieces cover the text without
  // gaps.
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
    out.push_back(utf8(s.tempSubStringBetween(start, end)));
  return out;
}

// Splits clusters too: a nasal vowel gives two elements, the base and its tilde. U8_NEXT moves
// forward even on malformed bytes, so the loop ends.
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

// Surrogates and values above U+10FFFF cannot be encoded and give an empty string.
std::string fromScalar(char32_t c) {
  std::string out;
  uint8_t buf[4];
  int32_t i = 0;
  UBool error = false;
  U8_APPEND(buf, i, 4, static_cast<UChar32>(c), error);
  if (!error) out.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(i));
  return out;
}

// The round trip through UTF-16 replaces malformed sequences and leaves valid text as it was.
std::string decodeLenient(std::string_view bytes) { return utf8(u(bytes)); }

// Comparing `i - from` with `count` avoids the overflow that `from + count` would have with a very
// large count. A start past the end gives an empty string.
std::string fromScalars(const std::vector<char32_t>& s, size_t from, size_t count) {
  std::string out;
  for (size_t i = from; i < s.size() && i - from < count; ++i) out += fromScalar(s[i]);
  return out;
}

// Returns 0 for empty text, the same value as for a leading NUL.
char32_t first(std::string_view text) {
  if (text.empty()) return 0;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

size_t characterCount(std::string_view text) { return characters(text).size(); }

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  return normalizeWith(icu::Normalizer2::getNFCInstance(status), text);
}
std::string nfd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  return normalizeWith(icu::Normalizer2::getNFDInstance(status), text);
}
std::string nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  return normalizeWith(icu::Normalizer2::getNFKCInstance(status), text);
}

std::string lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString s = u(text);
  s.toLower(icu::Locale::getRoot());
  return utf8(s);
}

// The result can be longer than the input, since ß becomes SS.
std::string upper(std::string_view text) {
  icu::UnicodeString s = u(text);
  s.toUpper(icu::Locale::getRoot());
  return utf8(s);
}

bool isLetterScalar(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) && (U_GET_GC_MASK(c) & U_GC_L_MASK); }
bool isLetter(std::string_view character) { return !character.empty() && isLetterScalar(first(character)); }
// Accepts any numeric type, so "½" and "²" count as numbers too; isDecimalDigitScalar is the
// strict test.
bool isNumber(std::string_view character) {
  return !character.empty() &&
         u_getIntPropertyValue(static_cast<UChar32>(first(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isWhitespaceScalar(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool isWhitespace(std::string_view character) { return !character.empty() && isWhitespaceScalar(first(character)); }
bool isDecimalDigitScalar(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}
bool isDiacriticScalar(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DIACRITIC); }
// CR LF counts as ASCII although it has two bytes, because characters() returns it as one element.
bool isAscii(std::string_view character) {
  if (character == "\r\n") return true;
  return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
}

// An empty pattern would match at every position without end, so it returns early. The search
// resumes after the inserted text, which keeps a replacement containing the pattern from being
// replaced again.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}
bool contains(std::string_view t, std::string_view p) { return t.find(p) != std::string_view::npos; }
// The size test must come first, or the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(std::string_view t, std::string_view s) { return t.size() >= s.size() && t.substr(t.size() - s.size()) == s; }
bool startsWith(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }

}  // namespace voxlet::tts::kokoro::text
