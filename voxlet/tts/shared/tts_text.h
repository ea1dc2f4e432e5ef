// Unicode helpers of the synthesis text front end: conversions between UTF-8
// and ICU's UTF-16 strings, user-perceived characters, the character classes
// the front end tests (white space, number characters) and compiled ICU
// regular expressions with look-around.
//
// Everything here is stateless or immutable after construction and callable
// from any thread. Regular expressions are compiled once by their owner and
// matched with a fresh matcher per call.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::tts {

icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Unicode general category Zs, or the tab; line breaks are not included.
bool isSpaceOrTab(UChar32 c);
// The Unicode White_Space property (spaces, tabs, line breaks).
bool isWhiteSpace(UChar32 c);
// The text without leading and trailing spaces and tabs.
std::string trimSpacesAndTabs(std::string_view text);
// The text without leading and trailing White_Space characters.
std::string trimWhiteSpace(std::string_view text);

// A character whose first scalar has a numeric type (digits, numeric letters,
// fractions).
bool isNumberScalar(UChar32 c);
bool containsNumberCharacter(std::string_view text);

// The user-perceived characters of a text, as UTF-16 ranges [start, end).
std::vector<std::pair<int32_t, int32_t>> graphemeRanges(const icu::UnicodeString& text);
// The first scalar of a UTF-8 text (or -1 for an empty or malformed one).
UChar32 firstScalar(std::string_view utf8);

// The text cut at every `separator`, without the empty pieces.
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator);

// An optional "+" or "-" and one or more ASCII digits within int64_t.
std::optional<int64_t> parseInteger(std::string_view text);

// A shape or index list as error messages show it: "[1, 50, 256]".
std::string listText(const std::vector<int64_t>& values);

// One compiled ICU pattern. A pattern that does not compile is a programming
// error and ends the process.
class IcuRegex {
 public:
  IcuRegex(const char16_t* pattern, uint32_t flags = 0);

  struct Match {
    int32_t start = 0;  // UTF-16 range of the whole match
    int32_t end = 0;
    std::vector<std::optional<icu::UnicodeString>> groups;  // [0] is the whole match
  };

  // Every match, left to right, without overlap.
  std::vector<Match> findAll(const icu::UnicodeString& text) const;
  std::optional<Match> firstMatch(const icu::UnicodeString& text) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace voxlet::tts
