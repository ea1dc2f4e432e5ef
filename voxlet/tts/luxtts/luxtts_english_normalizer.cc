/*
 * Rewrites English text for speech in three passes: literal punctuation replacement, whole-word
 * abbreviation patterns, then a chain of number rules. Each number rule works on the output of the
 * one before, and some leave digits behind for a later rule to spell. Specific shapes such as
 * money and fractions therefore have to run ahead of the plain digit rule, which takes whatever is
 * left. The patterns are shared and read-only, and text is converted to UTF-16 only for matching
 * and replacing.
 */
#include "voxlet/tts/luxtts/luxtts_english_normalizer.h"

#include <unicode/uregex.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

using Captures = std::vector<std::string>;

const std::array<const char*, 20> kOnes = {"zero",    "one",     "two",       "three",    "four",
                                           "five",    "six",     "seven",     "eight",    "nine",
                                           "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The first two entries are placeholders that keep the index equal to the tens digit; values below
// 20 come from kOnes.
const std::array<const char*, 10> kTens = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy",
                                           "eighty", "ninety"};

struct Expressions {
  std::vector<std::pair<IcuRegex, std::string>> abbreviations;
  // Needs a digit at both ends, so the comma after "12,345," stays in the text as punctuation.
  IcuRegex commaNumber{u"([0-9][0-9\\,]+[0-9])"};
  IcuRegex pounds{u"£([0-9\\,]*[0-9]+)"};
  // The match has to end in a digit, which leaves the full stop after "$5." outside the amount.
  IcuRegex dollars{u"\\$([0-9\\.\\,]*[0-9]+)"};
  IcuRegex fraction{u"([0-9]+)/([0-9]+)"};
  IcuRegex decimal{u"([0-9]+\\.[0-9]+)"};
  IcuRegex percent{u"([0-9\\.\\,]*[0-9]+%)"};
  IcuRegex ordinal{u"[0-9]+(st|nd|rd|th)"};
  IcuRegex number{u"[0-9]+"};

  Expressions() {
    // The word boundaries added below keep "mr" from matching inside "mrs", so the order of the
    // entries does not matter.
    const std::array<std::pair<const char*, const char*>, 20> table = {{
        {"mrs", "misess"},  {"mr", "mister"},       {"dr", "doctor"},      {"st", "saint"},
        {"co", "company"},  {"jr", "junior"},       {"maj", "major"},      {"gen", "general"},
        {"drs", "doctors"}, {"rev", "reverend"},    {"lt", "lieutenant"},  {"hon", "honorable"},
        {"sgt", "sergeant"}, {"capt", "captain"},   {"esq", "esquire"},    {"ltd", "limited"},
        {"col", "colonel"}, {"ft", "fort"},         {"etc", "et cetera"},  {"btw", "by the way"},
    }};
    abbreviations.reserve(table.size());
    for (const auto& [abbreviation, expansion] : table) {
      auto pattern = toUnicode(std::string("\\b") + abbreviation + "\\b");
      // The pattern is passed as a bare pointer without a length, so the buffer has to be
      // terminated.
      abbreviations.emplace_back(IcuRegex(reinterpret_cast<const char16_t*>(pattern.getTerminatedBuffer()),
                                          UREGEX_CASE_INSENSITIVE),
                                 expansion);
    }
  }
};

const Expressions& expressions() {
  // A function-local static is initialized exactly once, even when several threads arrive here
  // first at the same time.
  static const Expressions e;
  return e;
}

// All matches are found first and replaced from the last to the first, so the
// earlier ranges stay valid.
std::string replace(const IcuRegex& regex, std::string_view text,
                    const std::function<std::string(const Captures&)>& transform) {
  auto u = toUnicode(text);
  const auto matches = regex.findAll(u);
  if (matches.empty()) return std::string(text);
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    Captures captures;
    captures.reserve(it->groups.size());
    // A group that took no part in the match becomes an empty string, so the indexes still line up
    // with the groups of the pattern.
    for (const auto& g : it->groups) captures.push_back(g ? toUtf8(*g) : std::string());
    // Transforms run from the last match to the first, so they must not depend on reading order.
    u.replace(it->start, it->end - it->start, toUnicode(transform(captures)));
  }
  return toUtf8(u);
}

// Digits only, within int64: the number rules read nothing else.
std::optional<int64_t> readInteger(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Callers pick their own fallback when there is no value: 0 for most numbers, 1 for a
  // denominator.
  return parseInteger(digits);
}

std::string removeAll(std::string text, char c) {
  std::erase(text, c);
  return text;
}

std::string lastWordOrdinal(const std::string& word) {
  static const std::array<std::pair<const char*, const char*>, 7> irregular = {{{"one", "first"},
                                                                                 {"two", "second"},
                                                                                 {"three", "third"},
                                                                                 {"five", "fifth"},
                                                                                 {"eight", "eighth"},
                                                                                 {"nine", "ninth"},
                                                                                 {"twelve", "twelfth"}}};
  // Irregular words are matched whole before the general endings apply: "twenty" becomes
  // "twentieth", and "four" just gains "th".
  for (const auto& [from, to] : irregular)
    if (word == from) return to;
  if (!word.empty() && word.back() == 'y') return word.substr(0, word.size() - 1) + "ieth";
  return word + "th";
}

}  // namespace

std::string LuxTtsEnglishNormalizer::normalize(std::string_view text) {
  // Punctuation goes first so that the number rules meet ASCII separators: "1，000" becomes "1,000"
  // and can then be read as one number.
  return normalizeNumbers(expandAbbreviations(mapPunctuations(text)));
}

std::string LuxTtsEnglishNormalizer::mapPunctuations(std::string_view text) {
  // Pairs apply in this order, each to the result of the last. "。。。" first becomes three ASCII
  // periods, which the final pair joins into one ellipsis.
  static const std::array<std::pair<const char*, const char*>, 15> map = {{
      {"，", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"},
      {"：", ":"}, {"、", ","}, {"‘", "'"}, {"“", "\""}, {"”", "\""},
      {"’", "'"}, {"⋯", "…"}, {"···", "…"}, {"・・・", "…"}, {"...", "…"},
  }};
  std::string out(text);
  for (const auto& [from, to] : map) out = kokoro::text::replaceAll(std::move(out), from, to);
  return out;
}

std::string LuxTtsEnglishNormalizer::expandAbbreviations(std::string_view text) {
  std::string out(text);
  for (const auto& abbreviation : expressions().abbreviations) {
    const auto& expansion = abbreviation.second;
    // The replacement is fixed, so the case of the match is lost: "ST." becomes "saint.".
    out = replace(abbreviation.first, out, [&](const Captures&) { return expansion; });
  }
  return out;
}

std::string LuxTtsEnglishNormalizer::normalizeNumbers(std::string_view text) {
  const auto& e = expressions();
  // Grouping commas go first; otherwise "3,400" would be spelled as 3 and 400.
  std::string s = replace(e.commaNumber, text, [](const Captures& c) { return removeAll(c[1], ','); });
  s = replace(e.pounds, s, [](const Captures& c) { return c[1] + " pounds"; });
  // Must precede the decimal rule, which would split "$1.50" at its point. The amount comes back
  // as " 1 dollar, 50 cents ", with digits that the last rule spells.
  s = replace(e.dollars, s, [](const Captures& c) { return expandDollars(c[1]); });
  s = replace(e.fraction, s, [](const Captures& c) {
    return expandFraction(readInteger(c[1]).value_or(0), readInteger(c[2]).value_or(1));
  });
  // "0.75" becomes "0 point 75", and the last rule reads each side as a number of its own.
  s = replace(e.decimal, s, [](const Captures& c) { return kokoro::text::replaceAll(c[1], ".", " point "); });
  // The decimal rule has already turned "2.5%" into "2 point 5%", so only "5%" matches here.
  s = replace(e.percent, s, [](const Captures& c) { return kokoro::text::replaceAll(c[1], "%", " percent"); });
  // Must precede the plain number rule, which would turn "21st" into " twenty-one st".
  s = replace(e.ordinal, s, [](const Captures& c) { return " " + ordinalWords(c[0]) + " "; });
  s = replace(e.number, s, [](const Captures& c) { return expandNumber(readInteger(c[0]).value_or(0)); });
  return s;
}

std::string LuxTtsEnglishNormalizer::cardinalWords(int64_t n) {
  if (n < 0) {
    // The normalizer never passes a negative value; the smallest int64, which
    // has no positive counterpart, reads as the largest magnitude there is.
    return "minus " + cardinalWords(n == INT64_MIN ? INT64_MAX : -n);
  }
  if (n < 20) return kOnes[static_cast<size_t>(n)];
  if (n < 100) {
    std::string out = kTens[static_cast<size_t>(n / 10)];
    if (n % 10 != 0) out += std::string("-") + kOnes[static_cast<size_t>(n % 10)];
    return out;
  }
  if (n < 1000) {
    std::string out = std::string(kOnes[static_cast<size_t>(n / 100)]) + " hundred";
    if (n % 100 != 0) out += " " + cardinalWords(n % 100);
    return out;
  }
  static const std::array<std::pair<int64_t, const char*>, 4> scales = {
      {{1000000000000LL, "trillion"}, {1000000000LL, "billion"}, {1000000LL, "million"}, {1000LL, "thousand"}}};
  std::vector<std::string> groups;
  int64_t value = n;
  // Each scale takes its share and passes on the remainder: 1000001 gives "one million", skips the
  // thousands and ends with "one". Nothing stands above trillion, so larger counts recurse, as in
  // "one thousand trillion".
  for (const auto& [scale, name] : scales) {
    if (value >= scale) {
      groups.push_back(cardinalWords(value / scale) + " " + name);
      value %= scale;
    }
  }
  // Without this test a round number such as 3000 would end in "zero".
  if (value > 0) groups.push_back(cardinalWords(value));
  std::string out;
  for (size_t i = 0; i < groups.size(); ++i) out += (i ? ", " : "") + groups[i];
  return out;
}

std::string LuxTtsEnglishNormalizer::ordinalize(std::string_view words) {
  const std::string w(words);
  // Only the last word takes the ordinal form. In "twenty-one" the cut is at the hyphen, so
  // "twenty-" is kept and "one" becomes "first".
  const size_t cut = w.find_last_of(" -");
  if (cut == std::string::npos) return lastWordOrdinal(w);
  return w.substr(0, cut + 1) + lastWordOrdinal(w.substr(cut + 1));
}

std::string LuxTtsEnglishNormalizer::ordinalWords(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::string(text);
  // The suffix is dropped without being compared with the number: "2nd" gives 2, then "two", then
  // "second". A value beyond int64 returns the text unchanged.
  const auto value = readInteger(text.substr(0, digits));
  if (!value) return std::string(text);
  return ordinalize(cardinalWords(*value));
}

std::string LuxTtsEnglishNormalizer::expandDollars(std::string_view amount) {
  // Starting with one empty piece keeps back() valid and lets ".50" split into no dollars and 50
  // cents.
  std::vector<std::string> pieces{""};
  for (char c : amount) {
    if (c == '.')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  // With two or more points there is no dollar and cent reading, so the amount stays as written
  // and the later rules spell its parts.
  if (pieces.size() > 2) return " " + std::string(amount) + " dollars ";
  const int64_t dollars = readInteger(pieces[0]).value_or(0);
  const int64_t cents = pieces.size() == 2 ? readInteger(pieces[1]).value_or(0) : 0;
  const std::string unit = dollars == 1 ? "dollar" : "dollars";
  const std::string centUnit = cents == 1 ? "cent" : "cents";
  const std::string d = std::to_string(dollars), c = std::to_string(cents);
  if (dollars != 0 && cents != 0) return " " + d + " " + unit + ", " + c + " " + centUnit + " ";
  if (dollars != 0) return " " + d + " " + unit + " ";
  if (cents != 0) return " " + c + " " + centUnit + " ";
  return " zero dollars ";
}

std::string LuxTtsEnglishNormalizer::expandFraction(int64_t numerator, int64_t denominator) {
  if (numerator == 1 && denominator == 2) return " one half ";
  if (numerator == 1 && denominator == 4) return " one quarter ";
  if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
  if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
  // Other denominators take the singular ordinal whatever the numerator is: 5/8 reads "five
  // eighth".
  return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

std::string LuxTtsEnglishNormalizer::expandNumber(int64_t n) {
  // 2000 to 2009 are handled before the year-style branch, which would read them as "twenty
  // hundred" or "twenty oh five".
  if (n == 2000) return " two thousand ";
  if (n >= 2001 && n <= 2009) return " two thousand " + cardinalWords(n % 100) + " ";
  if (n >= 1001 && n <= 2999) {
    // Reads the number as two pairs: 1984 splits into 19 and 84, while 1905 needs "oh" before its
    // single digit. 1000 and 3000 lie outside the range and read as plain cardinals.
    const int64_t h = n / 100, r = n % 100;
    if (r == 0) return " " + cardinalWords(h) + " hundred ";
    if (r < 10) return " " + cardinalWords(h) + " oh " + cardinalWords(r) + " ";
    return " " + cardinalWords(h) + " " + cardinalWords(r) + " ";
  }
  return " " + cardinalWords(n) + " ";
}

}  // namespace voxlet::tts
