/*
 * Rewrites the content of a say-as element as English words. interpret() normalises the type name
 * and the content, then hands the content to one reader per type. The readers pull out numbers
 * with the patterns, splitDroppingEmpty() and parseInteger(), and build their output from
 * cardinalWords(), ordinalWord() and yearWords(). Those three rest on one spell-out formatter per
 * thread. A reader that cannot make sense of its input returns the written text, so callers need
 * no error path.
 */
#include "voxlet/tts/ssml/say_as_interpreter.h"

#include <unicode/rbnf.h>

#include <array>
#include <memory>
#include <vector>

#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

// The empty entry at 0 lets the number itself be the index; ordinalWord() looks up 1 to 19 here.
constexpr std::array<const char*, 20> kOrdinals{"",        "first",     "second",     "third",      "fourth",
                                                "fifth",   "sixth",     "seventh",    "eighth",     "ninth",
                                                "tenth",   "eleventh",  "twelfth",    "thirteenth", "fourteenth",
                                                "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
constexpr std::array<const char*, 13> kMonths{"",     "January", "February", "March",     "April",   "May",     "June",
                                              "July", "August",  "September", "October", "November", "December"};
constexpr std::array<const char*, 10> kDigits{"zero", "one", "two",   "three", "four",
                                              "five", "six", "seven", "eight", "nine"};

// ICU formatters are not safe for concurrent use of one instance, so each
// thread formats with its own copy of the shared rules.
icu::RuleBasedNumberFormat* spellOutFormatter() {
  thread_local std::unique_ptr<icu::RuleBasedNumberFormat> formatter = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    // A formatter that cannot be built leaves a null pointer, and cardinalWords() then falls back
    // to digits.
    if (U_FAILURE(status)) f.reset();
    return f;
  }();
  return formatter.get();
}

const IcuRegex& digitPattern() {
  // C++ runs the initialisation of a local static once even when several threads arrive together,
  // and matching leaves the pattern unchanged.
  static const IcuRegex r(u"\\d+");
  return r;
}
const IcuRegex& minutePattern() {
  static const IcuRegex r(u"(\\d+)'");
  return r;
}
const IcuRegex& secondPattern() {
  static const IcuRegex r(u"(\\d+)\\\"");
  return r;
}

bool endsWithText(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Lower-cases every scalar (the key of the dispatch is compared in lower case).
std::string lowerUnicode(std::string_view s) {
  icu::UnicodeString u = toUnicode(s);
  // The root locale keeps the result independent of the machine's language; Turkish rules, for
  // one, would lower "I" to a dotless letter and "DIGITS" would not match.
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

std::vector<std::string> characters(std::string_view text) {
  icu::UnicodeString u = toUnicode(text);
  std::vector<std::string> out;
  for (auto [s, e] : graphemeRanges(u)) out.push_back(toUtf8(u.tempSubStringBetween(s, e)));
  return out;
}

// The characters that are number characters, or also "-" when asked.
std::string keepNumberCharacters(std::string_view text, bool keepMinus) {
  // Separators and letters drop out: "1,234" becomes "1234" and "21st" becomes "21". A minus is
  // kept wherever it stands, so "4-2" stays "4-2", which parseInteger() then refuses instead of
  // reading 42.
  std::string out;
  for (const auto& ch : characters(text))
    if (isNumberScalar(firstScalar(ch)) || (keepMinus && ch == "-")) out += ch;
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string interpretCharacters(const std::string& text) { return join(characters(text), " "); }

// Digit words of every ASCII digit; other characters are dropped.
std::string digitWords(std::string_view text) {
  std::vector<std::string> words;
  for (const auto& ch : characters(text))
    if (ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9') words.emplace_back(kDigits[static_cast<size_t>(ch[0] - '0')]);
  return join(words, " ");
}

// A written decimal: an optional sign, digits (optionally grouped by commas),
// one point and digits. Its reading keeps the point: "three point five".
std::optional<std::string> decimalWords(const std::string& text) {
  size_t dot = text.find('.');
  if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) return std::nullopt;
  std::string whole = text.substr(0, dot), fraction = text.substr(dot + 1);
  std::string sign;
  // The sign is taken off as text because the whole part of "-0.25" parses to 0, which cannot
  // carry a minus.
  if (!whole.empty() && (whole[0] == '-' || whole[0] == '+')) {
    sign = whole.substr(0, 1);
    whole.erase(0, 1);
  }
  std::string digits;
  for (size_t i = 0; i < whole.size(); ++i) {
    char c = whole[i];
    if (c == ',' && i > 0 && i + 1 < whole.size()) continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  if (digits.empty() || fraction.empty()) return std::nullopt;
  for (char c : fraction)
    if (c < '0' || c > '9') return std::nullopt;
  auto n = parseInteger(digits);
  if (!n) return std::nullopt;
  std::string words = SayAsInterpreter::cardinalWords(*n);
  if (sign == "-") words = "minus " + words;
  // The fraction is read digit by digit, so its zeros survive: "1,234.05" ends in "point zero
  // five".
  return words + " point " + digitWords(fraction);
}

bool hasPointBetweenDigits(const std::string& text) {
  for (size_t i = 1; i + 1 < text.size(); ++i)
    if (text[i] == '.' && text[i - 1] >= '0' && text[i - 1] <= '9' && text[i + 1] >= '0' && text[i + 1] <= '9')
      return true;
  return false;
}

std::string interpretCardinal(const std::string& text) {
  // Decimals go first, since the filter below would drop the point and turn "3.5" into 35.
  if (auto decimal = decimalWords(text)) return *decimal;
  // Gluing the digits around a point would say another number: leave the text.
  if (hasPointBetweenDigits(text)) return text;
  std::string kept = keepNumberCharacters(text, true);
  if (kept.empty()) return text;
  auto n = parseInteger(kept);
  return n ? SayAsInterpreter::cardinalWords(*n) : text;
}

std::string interpretOrdinal(const std::string& text) {
  // The minus is dropped, so ordinalWord() gets the non-negative number it needs. Text without
  // digits leaves an empty string, which parseInteger() refuses.
  auto n = parseInteger(keepNumberCharacters(text, false));
  return n ? SayAsInterpreter::ordinalWord(*n) : text;
}

std::string interpretYear(const std::string& text, std::string_view content) {
  std::string kept = keepNumberCharacters(text, false);
  auto y = kept.empty() ? std::nullopt : parseInteger(kept);
  // The failure result is the content before trimming, so an unreadable year keeps its outer
  // blanks.
  return y ? SayAsInterpreter::yearWords(*y) : std::string(content);
}

std::string interpretDigits(const std::string& text) {
  std::string words = digitWords(text);
  // Text without a digit to read stays as written rather than vanishing.
  return words.empty() ? text : words;
}

std::string monthName(int64_t m) { return (m >= 1 && m <= 12) ? kMonths[static_cast<size_t>(m)] : ""; }

std::string interpretDate(const std::string& text, const std::optional<std::string>& format) {
  std::vector<int64_t> c;
  // Each run of digits is one component whatever separates them: "2024-03-15" gives 2024, 3 and
  // 15. Runs too long for int64_t are left out.
  for (const auto& m : digitPattern().findAll(toUnicode(text)))
    if (auto v = parseInteger(toUtf8(*m.groups[0]))) c.push_back(*v);
  if (c.empty()) return text;
  std::string f = format ? lowerUnicode(*format) : "mdy";
  auto need = [&](size_t k) { return c.size() >= k; };
  std::vector<std::string> words;
  // Returns false for a number outside 1 to 12, such as the 13 of "13/01/2020". Words already
  // pushed, or pushed later, do not matter then, because the function ends by returning the text.
  auto month = [&](int64_t v) {
    std::string name = monthName(v);
    if (name.empty()) return false;
    words.push_back(name);
    return true;
  };
  bool ok = true;
  if (f == "dmy" && need(3)) {
    words.push_back(SayAsInterpreter::ordinalWord(c[0]));
    ok = month(c[1]);
    words.push_back(SayAsInterpreter::yearWords(c[2]));
  } else if (f == "ymd" && need(3)) {
    words.push_back(SayAsInterpreter::yearWords(c[0]));
    ok = month(c[1]);
    words.push_back(SayAsInterpreter::ordinalWord(c[2]));
  } else if (f == "md" && need(2)) {
    ok = month(c[0]);
    words.push_back(SayAsInterpreter::ordinalWord(c[1]));
  } else if (f == "dm" && need(2)) {
    words.push_back(SayAsInterpreter::ordinalWord(c[0]));
    ok = month(c[1]);
  } else if (f == "y") {
    words.push_back(SayAsInterpreter::yearWords(c[0]));
  } else if (f == "m") {
    ok = month(c[0]);
  } else if (f == "d") {
    words.push_back(SayAsInterpreter::ordinalWord(c[0]));
  } else if (f != "dmy" && f != "ymd" && f != "md" && f != "dm" && need(3)) {
    // Month, day, year is the reading for "mdy" and for unknown formats such as "xyz". With fewer
    // than three numbers, as in "7/4", the text is left as written.
    ok = month(c[0]);
    words.push_back(SayAsInterpreter::ordinalWord(c[1]));
    words.push_back(SayAsInterpreter::yearWords(c[2]));
  } else {
    ok = false;
  }
  if (!ok || words.empty()) return text;
  return join(words, " ");
}

int64_t capturedInteger(const IcuRegex& pattern, const std::string& text) {
  auto m = pattern.firstMatch(toUnicode(text));
  // No match and a number beyond int64_t both give 0, which interpretDuration() treats as an
  // absent part.
  if (!m || !m->groups[1]) return 0;
  return parseInteger(toUtf8(*m->groups[1])).value_or(0);
}

std::string interpretDuration(const std::string& text) {
  // The two searches are independent, so either part may be missing: 5'30" gives 5 and 30, 45"
  // gives 0 and 45. With both at 0 the text is returned.
  int64_t minutes = capturedInteger(minutePattern(), text);
  int64_t seconds = capturedInteger(secondPattern(), text);
  std::vector<std::string> parts;
  if (minutes > 0) parts.push_back(SayAsInterpreter::cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
  if (seconds > 0) parts.push_back(SayAsInterpreter::cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
  return parts.empty() ? text : join(parts, " ");
}

std::string interpretClockTime(const std::string& text) {
  std::vector<int64_t> values;
  // Pieces that are not whole numbers are skipped: "3:30 PM" leaves just 3 and stays as written,
  // while "14:45:10" gives three values and the third is not read.
  for (const auto& piece : splitDroppingEmpty(text, ':'))
    if (auto v = parseInteger(trimSpacesAndTabs(piece))) values.push_back(*v);
  if (values.size() < 2) return text;
  int64_t h = values[0], m = values[1];
  if (m == 0) return SayAsInterpreter::cardinalWords(h) + " o'clock";
  return SayAsInterpreter::cardinalWords(h) + (m >= 1 && m <= 9 ? " oh " : " ") + SayAsInterpreter::cardinalWords(m);
}

std::string interpretTime(const std::string& text) {
  if (text.find('\'') != std::string::npos || text.find('"') != std::string::npos) return interpretDuration(text);
  if (text.find(':') != std::string::npos) return interpretClockTime(text);
  return text;
}

std::string interpretTelephone(const std::string& text) {
  std::string words = digitWords(keepNumberCharacters(text, false));
  return words.empty() ? text : words;
}

struct Fraction {
  int64_t numerator;
  int64_t denominator;
};

std::optional<Fraction> parseFractionPart(const std::string& text) {
  std::vector<std::string> pieces = splitDroppingEmpty(text, '/');
  // Two non-empty pieces are required, which turns away "1/" and "1/2/3".
  if (pieces.size() != 2) return std::nullopt;
  auto n = parseInteger(trimSpacesAndTabs(pieces[0]));
  auto d = parseInteger(trimSpacesAndTabs(pieces[1]));
  if (!n || !d || *d < 1) return std::nullopt;
  return Fraction{*n, *d};
}

std::string spellFraction(Fraction f) {
  bool one = f.numerator == 1;
  // Halves and quarters have their own words. Other denominators use the ordinal, with an "s"
  // unless the numerator is 1: 2/3 is "two third" plus "s".
  if (f.denominator == 2) return one ? "one half" : SayAsInterpreter::cardinalWords(f.numerator) + " halves";
  if (f.denominator == 4) return one ? "one quarter" : SayAsInterpreter::cardinalWords(f.numerator) + " quarters";
  std::string words = SayAsInterpreter::cardinalWords(f.numerator) + " " + SayAsInterpreter::ordinalWord(f.denominator);
  return one ? words : words + "s";
}

std::string interpretFraction(const std::string& text) {
  // A plus becomes a blank so that "2+3/4" and "1 1/2" split the same way into a whole number and
  // a fraction.
  std::string spaced = text;
  for (char& c : spaced)
    if (c == '+') c = ' ';
  std::vector<std::string> pieces = splitDroppingEmpty(spaced, ' ');
  if (pieces.size() == 2) {
    auto w = parseInteger(pieces[0]);
    auto f = parseFractionPart(pieces[1]);
    if (w && f) return SayAsInterpreter::cardinalWords(*w) + " and " + spellFraction(*f);
  }
  // Works on the text as written and trims the blanks around the slash: "1 / 2" makes three pieces
  // above but reads as "one half" here.
  if (auto f = parseFractionPart(text)) return spellFraction(*f);
  return text;
}

}  // namespace

std::string SayAsInterpreter::cardinalWords(int64_t n) {
  icu::RuleBasedNumberFormat* f = spellOutFormatter();
  if (!f) return std::to_string(n);
  icu::UnicodeString out;
  f->format(static_cast<int64_t>(n), out);
  return toUtf8(out);
}

std::string SayAsInterpreter::ordinalWord(int64_t n) {
  if (n >= 1 && n <= 19) return kOrdinals[static_cast<size_t>(n)];
  std::string words = cardinalWords(n);
  if (words.empty()) return std::to_string(n) + "th";
  int64_t lastTwo = n % 100;
  // Numbers ending in 11 to 13 are settled before the last digit is used: for 112 the table below
  // would look for "two", miss "twelve" and leave "one hundred twelveth".
  if (lastTwo >= 11 && lastTwo <= 13) {
    for (auto [from, to] : {std::pair{"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}})
      if (endsWithText(words, from)) return words.substr(0, words.size() - std::string_view(from).size()) + to;
  }
  // Indexed by the last digit. Entry 0 serves the tens ("forty" to "fortieth"); null entries mean
  // that a plain "th" will do.
  static constexpr std::array<std::pair<const char*, const char*>, 10> kEndings{{{"y", "ieth"},
                                                                                 {"one", "first"},
                                                                                 {"two", "second"},
                                                                                 {"three", "third"},
                                                                                 {nullptr, nullptr},
                                                                                 {"five", "fifth"},
                                                                                 {nullptr, nullptr},
                                                                                 {nullptr, nullptr},
                                                                                 {"eight", "eighth"},
                                                                                 {"nine", "ninth"}}};
  auto [from, to] = kEndings[static_cast<size_t>(n % 10)];
  // The word is checked as well as the digit: 115 ends in "fifteen", not "five", and 100 does not
  // end in "y", so both just take "th".
  if (from && endsWithText(words, from)) return words.substr(0, words.size() - std::string_view(from).size()) + to;
  return words + "th";
}

std::string SayAsInterpreter::yearWords(int64_t y) {
  if (y < 1000 || y > 9999) return cardinalWords(y);
  // A four-digit year is read in two halves: 1984 gives 19 and 84, 1905 gives 19 and 5 with an
  // "oh" between.
  int64_t hi = y / 100, lo = y % 100;
  if (lo == 0) return y == 2000 ? "two thousand" : cardinalWords(hi) + " hundred";
  // Has to come before the "oh" branch, which would read 2005 as "twenty oh five".
  if (y >= 2001 && y <= 2009) return "two thousand " + cardinalWords(lo);
  if (lo >= 10) return cardinalWords(hi) + " " + cardinalWords(lo);
  return cardinalWords(hi) + " oh " + cardinalWords(lo);
}

std::string SayAsInterpreter::interpret(std::string_view content, std::string_view interpretAs,
                                        const std::optional<std::string>& format) {
  std::string key = trimSpacesAndTabs(lowerUnicode(interpretAs));
  std::string text = trimSpacesAndTabs(content);
  if (key == "characters" || key == "spell-out") return interpretCharacters(text);
  if (key == "cardinal" || key == "number") return interpretCardinal(text);
  if (key == "ordinal") return interpretOrdinal(text);
  if (key == "year") return interpretYear(text, content);
  if (key == "digits") return interpretDigits(text);
  if (key == "date") return interpretDate(text, format);
  if (key == "time") return interpretTime(text);
  if (key == "telephone") return interpretTelephone(text);
  if (key == "fraction") return interpretFraction(text);
  // An unknown type returns the content itself, outer blanks included.
  return std::string(content);
}

}  // namespace voxlet::tts
