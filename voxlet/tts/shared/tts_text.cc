/*
 * Turns text into code points, graphemes, pieces and numbers. UTF-8 is scanned in place with the
 * U8_ macros, whose negative result for malformed bytes is rejected by the character class tests;
 * grapheme and pattern work uses UTF-16 strings, so its positions count UTF-16 units, not bytes.
 * Failures come back as empty results, std::nullopt or a negative scalar, except that a pattern
 * which does not compile aborts. The break iterator is kept per thread and a matcher is made per
 * call, so threads share no mutable state.
 */
#include "voxlet/tts/shared/tts_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace voxlet::tts {

icu::UnicodeString toUnicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool isSpaceOrTab(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool isWhiteSpace(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

namespace {

template <class Pred>
std::string trimBy(std::string_view text, Pred pred) {
  int32_t n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  // The cursor i moves ahead of begin, which follows once the character is accepted. Malformed
  // bytes fail both predicates, so trimming stops there and keeps them.
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (!pred(c)) break;
    begin = i;
  }
  int32_t end = n;
  // The scan back stops at begin, so an all-blank text gives an empty range. A tab, a space, "a"
  // and a space give begin 2 and end 3.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(text.data(), 0, i, c);
    if (!pred(c)) break;
    end = i;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

}  // namespace

std::string trimSpacesAndTabs(std::string_view text) { return trimBy(text, isSpaceOrTab); }
std::string trimWhiteSpace(std::string_view text) { return trimBy(text, isWhiteSpace); }

bool isNumberScalar(UChar32 c) { return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

bool containsNumberCharacter(std::string_view text) {
  // A grapheme's first scalar decides; a numeric scalar can only start a
  // grapheme or follow another scalar that starts one, and combining marks are
  // never numeric, so testing every scalar gives the same answer.
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (isNumberScalar(c)) return true;
  }
  return false;
}

std::vector<std::pair<int32_t, int32_t>> graphemeRanges(const icu::UnicodeString& text) {
  std::vector<std::pair<int32_t, int32_t>> out;
  if (text.isEmpty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  // An iterator carries its text and position, so threads cannot share one; keeping it also avoids
  // building it on each call.
  thread_local std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator each code point counts as a character; moveIndex32 keeps surrogate pairs
  // whole.
  if (!iterator) {
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) out.emplace_back(i, text.moveIndex32(i, 1));
    return out;
  }
  iterator->setText(text);
  int32_t start = iterator->first();
  // Two neighbouring boundaries enclose one character: "e", a combining accent and "x" give [0, 2)
  // and [2, 3).
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
    out.emplace_back(start, end);
  return out;
}

UChar32 firstScalar(std::string_view utf8) {
  if (utf8.empty()) return -1;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(utf8.data(), i, static_cast<int32_t>(utf8.size()), c);
  return c;
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // A start equal to the size is allowed for the empty piece after a final separator, which is
  // then dropped: "a//b/" gives "a" and "b".
  while (start <= text.size()) {
    size_t at = text.find(separator, start);
    std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulate toward the negative side, which holds one more value.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Checked before multiplying, as signed overflow is undefined. Division rounds toward zero,
    // giving the smallest value that still fits: -922337203685477580 for digit 8 and one higher
    // for digit 9, so -9223372036854775808 is accepted and -9223372036854775809 is not.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so 9223372036854775808 without a minus is refused.
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

std::string listText(const std::vector<int64_t>& values) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + std::to_string(values[i]);
  return s + "]";
}

IcuRegex::IcuRegex(const char16_t* pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
  if (U_FAILURE(status) || !pattern_) {
    std::fprintf(stderr, "voxlet: a fixed pattern does not compile (%s)\n", u_errorName(status));
    std::abort();
  }
}

namespace {

IcuRegex::Match readMatch(icu::RegexMatcher& m) {
  UErrorCode status = U_ZERO_ERROR;
  IcuRegex::Match match;
  match.start = m.start(status);
  match.end = m.end(status);
  for (int32_t g = 0; g <= m.groupCount(); ++g) {
    if (m.start(g, status) < 0 || U_FAILURE(status)) {
      // ICU calls do nothing once the status holds a failure, so it is cleared for the next group.
      // The nullopt entry keeps later groups at their own index.
      status = U_ZERO_ERROR;
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(m.group(g, status));
    }
  }
  return match;
}

}  // namespace

std::vector<IcuRegex::Match> IcuRegex::findAll(const icu::UnicodeString& text) const {
  std::vector<Match> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
  if (U_FAILURE(status)) return out;
  while (m->find(status) && U_SUCCESS(status)) out.push_back(readMatch(*m));
  return out;
}

std::optional<IcuRegex::Match> IcuRegex::firstMatch(const icu::UnicodeString& text) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
  if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
  return readMatch(*m);
}

}  // namespace voxlet::tts
