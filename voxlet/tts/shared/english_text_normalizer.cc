/*
 * Rewrites the numbers in English text as spoken words through an ordered list of regex rules,
 * each pairing a pattern with a speller that returns the words or nothing, which leaves the match
 * as written. normalize runs the rules one after another over the same text, so a later rule sees
 * what the earlier ones left. normalizeForFrontend cuts a text into sentence pieces, offers each
 * piece to the grammar library and falls back to normalize. The rule list is built on first use
 * and shared by later calls.
 */
#include "voxlet/tts/shared/english_text_normalizer.h"

#include <functional>
#include <optional>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"
#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/ssml/say_as_interpreter.h"

namespace voxlet::tts {
namespace {

using Groups = std::vector<std::string>;
using Speller = std::function<std::optional<std::string>(const Groups&)>;

std::string dehyphenate(std::string s) {
  for (char& c : s)
    if (c == '-') c = ' ';
  return s;
}

std::string sayAs(const std::string& text, const char* type) { return SayAsInterpreter::interpret(text, type); }

// Interpreter output that still holds a number character counts as a failure, so the caller keeps
// the match as written. A thirty-digit number comes back unchanged this way.
std::optional<std::string> digitFree(std::string words) {
  if (containsNumberCharacter(words)) return std::nullopt;
  return words;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Groups 1 to 3 are the hour, the minutes and the letter a or p: "3:30pm" asks for the time "3:30"
// and gives "three thirty p m".
std::optional<std::string> spellMeridiemTime(const Groups& g) {
  std::string time = dehyphenate(sayAs(g[1] + ":" + g[2], "time"));
  if (containsNumberCharacter(time)) return std::nullopt;
  return time + " " + (lower(g[3]) == "p" ? "p m" : "a m");
}

std::string pluralizeLastWord(const std::string& words) {
  std::vector<std::string> parts = splitDroppingEmpty(words, ' ');
  if (parts.empty()) return words;
  std::string& last = parts.back();
  // The split drops empty parts, so the last word has at least one character here. "nineteen
  // ninety" becomes "nineteen nineties", and "two thousand" becomes "two thousands".
  if (last.back() == 'y') last = last.substr(0, last.size() - 1) + "ies";
  else last += "s";
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out;
}

std::optional<std::string> spellDecade(const Groups& g) {
  const std::string& digits = g[1];
  auto n = parseInteger(digits);
  // Only round, non-zero numbers are decades: "1985s" and "00s" stay as written.
  if (digits.empty() || digits.back() != '0' || !n || *n == 0) return std::nullopt;
  // Four digits are read as a year and two as a plain number, so "1990" gives "nineteen ninety"
  // and "80" gives "eighty" before the plural is made.
  std::string words = dehyphenate(sayAs(digits, digits.size() == 4 ? "year" : "cardinal"));
  if (trimWhiteSpace(words).empty() || containsNumberCharacter(words)) return std::nullopt;
  return pluralizeLastWord(words);
}

std::optional<std::string> spellDecimal(const Groups& g) {
  std::string whole = dehyphenate(sayAs(g[1], "cardinal"));
  if (containsNumberCharacter(whole)) return std::nullopt;
  // The fraction is read digit by digit, which keeps its zeros: "21.05" becomes "twenty one point
  // zero five".
  std::string fraction = sayAs(g[2], "digits");
  if (containsNumberCharacter(fraction)) return std::nullopt;
  return whole + " point " + fraction;
}

std::optional<std::string> spellOrdinal(const Groups& g) {
  auto n = parseInteger(g[1]);
  if (!n) return std::nullopt;
  int64_t lastTwo = *n % 100, last = *n % 10;
  std::string expected = "th";
  // 11 to 13 take "th" whatever their last digit: 112 % 100 is 12, so "112th" is accepted, while
  // 21 ends in 1 and needs "st". A wrong suffix such as "2th" is left alone.
  if (!(lastTwo >= 11 && lastTwo <= 13)) {
    if (last == 1) expected = "st";
    else if (last == 2) expected = "nd";
    else if (last == 3) expected = "rd";
  }
  if (lower(g[2]) != expected) return std::nullopt;
  return digitFree(dehyphenate(sayAs(g[1], "ordinal")));
}

std::optional<std::string> spellLeadingZero(const Groups& g) { return digitFree(sayAs(g[1], "digits")); }

std::optional<std::string> spellYear(const Groups& g) {
  auto n = parseInteger(g[1]);
  // Numbers outside 1000 to 2099 are left for the cardinal rule, so "2100" becomes "two thousand
  // one hundred".
  if (!n || *n < 1000 || *n > 2099) return std::nullopt;
  return digitFree(dehyphenate(sayAs(g[1], "year")));
}

std::optional<std::string> spellCardinal(const Groups& g) { return digitFree(dehyphenate(sayAs(g[1], "cardinal"))); }

struct Rule {
  IcuRegex pattern;
  Speller speller;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> r = [] {
    // The order matters: the last pattern also matches years and numbers with leading zeros, so it
    // must follow their rules. The lookbehind refuses digits that follow a letter, digit, dot,
    // comma or colon, and the final lookahead refuses a separator with a digit after it. Together
    // they leave "mp3", "1,000" and "1.2.3" untouched but still accept a number before a closing
    // full stop.
    std::vector<Rule> v;
    v.push_back({IcuRegex(u"(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])"),
                 spellMeridiemTime});
    // The optional apostrophe is part of the match but not of group 1, so "'80s" is replaced whole
    // by "eighties".
    v.push_back({IcuRegex(u"(?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])"), spellDecade});
    v.push_back({IcuRegex(u"(?<![A-Za-z0-9.,:])([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"), spellDecimal});
    v.push_back({IcuRegex(u"(?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z])"), spellOrdinal});
    v.push_back({IcuRegex(u"(?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"), spellLeadingZero});
    v.push_back({IcuRegex(u"(?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9])"), spellYear});
    v.push_back({IcuRegex(u"(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"), spellCardinal});
    return v;
  }();
  return r;
}

icu::UnicodeString apply(const Rule& rule, icu::UnicodeString text) {
  auto matches = rule.pattern.findAll(text);
  // The offsets were taken before any replacement, so the matches are replaced from last to first;
  // otherwise a longer spoken form would shift the ones still to come.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    Groups groups;
    for (const auto& g : it->groups) groups.push_back(g ? toUtf8(*g) : std::string());
    if (auto spoken = rule.speller(groups)) text.replace(it->start, it->end - it->start, toUnicode(*spoken));
  }
  return text;
}

}  // namespace

std::string EnglishTextNormalizer::normalize(std::string_view text) {
  // Texts without an ASCII digit match none of the rules.
  bool hasDigit = false;
  for (char c : text) hasDigit |= c >= '0' && c <= '9';
  // Returning before the conversion to UTF-16 gives such a text back byte for byte.
  if (!hasDigit) return std::string(text);
  icu::UnicodeString u = toUnicode(text);
  for (const auto& rule : rules()) u = apply(rule, std::move(u));
  return toUtf8(u);
}

namespace {

std::string normalizeSentence(std::string_view text) {
  const std::string input(text);
  // The library needs a terminated string, hence the copy above. A null or unchanged result falls
  // through to the pattern rules.
  if (char* r = nemo_tn_fst(input.c_str(), "en")) {
    std::string out = toUtf8(toUnicode(r));
    nemo_free_string(r);
    if (out != input) return out;
  }
  return EnglishTextNormalizer::normalize(text);
}

bool endsSentence(char c) { return c == '.' || c == '!' || c == '?'; }

}  // namespace

std::string EnglishTextNormalizer::normalizeForFrontend(std::string_view text) {
  // The grammars' cost grows faster than the text, so a long text goes to them
  // sentence by sentence: a piece ends at white space after ".", "!" or "?",
  // or at a line break, and the white space between pieces is kept as written.
  std::string out;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A dot inside "3.14" does not break because no white space follows it. The check i > start
    // keeps the look back inside the current piece.
    bool breakHere = c == '\n' || ((c == ' ' || c == '\t') && i > start && endsSentence(text[i - 1]));
    if (!breakHere) {
      ++i;
      continue;
    }
    // A line break at the very start of a piece leaves nothing to normalize, so only the white
    // space is copied.
    if (i > start) out += normalizeSentence(text.substr(start, i - start));
    size_t gap = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    out.append(text.substr(gap, i - gap));
    start = i;
  }
  if (start < text.size() || text.empty()) out += normalizeSentence(text.substr(start));
  return out;
}

const std::unordered_set<std::string>& EnglishInitialisms::letterNameOverrides() {
  static const std::unordered_set<std::string> s{"AI", "US"};
  return s;
}

}  // namespace voxlet::tts
