/*
 * Holds four parsers for written forms beyond plain integers: ordinals such as "21st", decimals
 * and scaled numbers, fractions, and a word followed by a roman numeral. Each trims its span and
 * answers nullopt when the form does not fit. Ordinal wording is made by changing only the last
 * word of a cardinal. The fraction parser uses that wording for denominators and the roman parser
 * for numerals after a name, so a change to it reaches them too.
 */
#include "voxlet/itn/tn/en/ordinal.h"

#include <array>
#include <utility>
#include <vector>

#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en {

namespace ordinal {

// Replaces just the last word: "twenty one" becomes "twenty first". Words outside the table get
// "th", which gives "zeroth" and "one quadrillionth". Blank input comes back unchanged.
std::string cardinal_to_ordinal(std::string_view words_text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kOrdinals = {{
      {"one", "first"}, {"two", "second"}, {"three", "third"}, {"four", "fourth"},
      {"five", "fifth"}, {"six", "sixth"}, {"seven", "seventh"}, {"eight", "eighth"},
      {"nine", "ninth"}, {"ten", "tenth"}, {"eleven", "eleventh"}, {"twelve", "twelfth"},
      {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"},
      {"sixteen", "sixteenth"}, {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"},
      {"nineteen", "nineteenth"}, {"twenty", "twentieth"}, {"thirty", "thirtieth"},
      {"forty", "fortieth"}, {"fifty", "fiftieth"}, {"sixty", "sixtieth"},
      {"seventy", "seventieth"}, {"eighty", "eightieth"}, {"ninety", "ninetieth"},
      {"hundred", "hundredth"}, {"thousand", "thousandth"}, {"million", "millionth"},
      {"billion", "billionth"}, {"trillion", "trillionth"}}};
  auto words = text::split_ws(words_text);
  if (words.empty()) return std::string(words_text);
  for (const auto& [card, ord] : kOrdinals) {
    if (words.back() != card) continue;
    std::vector<std::string_view> head(words.begin(), words.end() - 1);
    if (head.empty()) return std::string(ord);
    return text::join(head, " ") + " " + std::string(ord);
  }
  return std::string(words_text) + "th";
}

std::string number_to_ordinal_words(long long n) { return cardinal_to_ordinal(number_to_words(n)); }

namespace {
// The teens are tested on the last two digits first, so 111 gets "th" while 121 gets "st". Expects
// n not to be negative, which the digit check in parse ensures.
std::string_view correct_suffix(long long n) {
  long long m = n % 100;
  if (m == 11 || m == 12 || m == 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}
}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.size() < 2) return std::nullopt;
  std::string_view suffix = t.substr(t.size() - 2);
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
  std::string number;
  for (char c : t.substr(0, t.size() - 2))
    if (c != ',') number.push_back(c);
  if (!text::all_ascii_digits(number)) return std::nullopt;
  auto v = text::parse_i64_digits(number);
  if (!v) return std::nullopt;
  // A suffix that does not match the number is read as written: "11st" gives "eleven st". Above 99
  // the digits are spelled, so "101th" gives "one zero one th".
  if (correct_suffix(*v) == suffix) return number_to_ordinal_words(*v);
  std::string said = *v <= 99 ? number_to_words(*v) : spell_digits(number);
  return said + " " + std::string(suffix);
}

}  // namespace ordinal

namespace decimal {

// A plain integer is declined, since without a point a scale is required: "50" gives nullopt, "5
// million" gives "five million". Fraction digits are read one by one with zeros kept, so "2.50" is
// "two point five zero".
std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 6> kWords = {
      "billion", "million", "trillion", "quadrillion", "quintillion", "thousand"};
  std::string_view scale, number = t;
  for (std::string_view w : kWords) {
    if (t.ends_with(w) && !text::trim_end(t.substr(0, t.size() - w.size())).empty()) {
      scale = w;
      number = t.substr(0, t.size() - w.size());
      break;
    }
  }
  if (scale.empty() && t.size() > 1) {
    char last = t.back();
    // A scale letter must be a capital after a space, and is kept as the letter itself: "5 M"
    // gives "five M".
    if ((last == 'B' || last == 'G' || last == 'K' || last == 'M' || last == 'T') &&
        t[t.size() - 2] == ' ' && !text::trim_end(t.substr(0, t.size() - 1)).empty()) {
      scale = t.substr(t.size() - 1);
      number = t.substr(0, t.size() - 1);
    }
  }
  number = text::trim_end(number);
  std::string said;
  size_t point = number.find('.');
  bool negative = false;
  if (point == std::string_view::npos) {
    if (scale.empty()) return std::nullopt;
    std::string_view digits = number;
    if (digits.starts_with("-")) {
      negative = true;
      digits.remove_prefix(1);
    }
    auto v = text::parse_i64_digits(digits);
    if (!v) return std::nullopt;
    said = std::string(negative ? "minus " : "") + number_to_words(*v);
  } else {
    std::string_view integer = number.substr(0, point);
    std::string_view frac = number.substr(point + 1);
    // The sign is taken off and said separately, so it survives a missing integer part: "-.5"
    // gives "minus point five".
    if (integer.starts_with("-")) {
      negative = true;
      integer.remove_prefix(1);
    }
    if (!integer.empty() && !text::all_ascii_digits(integer)) return std::nullopt;
    if (!text::all_ascii_digits(frac)) return std::nullopt;
    std::string fw = spell_digits(frac);
    std::string sign = negative ? "minus " : "";
    if (integer.empty()) {
      said = sign + "point " + fw;
    } else {
      auto v = text::parse_i64_digits(integer);
      if (!v) return std::nullopt;
      said = sign + number_to_words(*v) + " point " + fw;
    }
  }
  if (!scale.empty()) return said + " " + std::string(scale);
  return said;
}

}  // namespace decimal

namespace fraction {

// Joins a cardinal numerator to an ordinal denominator: "5/8" is "five eighths" and "3/100" is
// "three one hundredths". A denominator of one has its own wording, "3/1" being "three over one",
// and two to four come from a small table.
std::optional<std::string> parse_simple(std::string_view input, bool in_mixed_number) {
  size_t slash = input.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view num_text = text::trim(input.substr(0, slash));
  std::string_view den_text = text::trim(input.substr(slash + 1));
  auto num = text::parse_i64_signed(num_text);
  if (!num) return std::nullopt;
  // An ordinal ending on the denominator is dropped if only digits stand before it, so "1/20th"
  // reads like "1/20".
  if (den_text.size() > 2) {
    std::string suf = text::ascii_lower(den_text.substr(den_text.size() - 2));
    if ((suf == "nd" || suf == "rd" || suf == "st" || suf == "th") &&
        text::all_ascii_digits(den_text.substr(0, den_text.size() - 2)))
      den_text = den_text.substr(0, den_text.size() - 2);
  }
  auto den = text::parse_i64_signed(den_text);
  if (!den) return std::nullopt;
  // One part, negative or not, is said in the singular: "minus one half".
  const bool one = *num == 1 || *num == -1;
  if (*den == 1) return number_to_words(*num) + " over one";
  // Makes "2 1/2" "two and a half", while "1/2" alone stays "one half". It has to precede the
  // general case for two.
  if (*num == 1 && in_mixed_number && *den == 2) return std::string("a half");
  if (*den == 2 || *den == 3 || *den == 4) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kWords = {{
        {"half", "halves"}, {"third", "thirds"}, {"quarter", "quarters"}}};
    const auto& w = kWords[static_cast<size_t>(*den - 2)];
    return number_to_words(*num) + " " + std::string(one ? w.first : w.second);
  }
  std::string d = ordinal::number_to_ordinal_words(*den);
  if (!one) d += "s";
  return number_to_words(*num) + " " + d;
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (!text::contains(t, "/")) return std::nullopt;
  // Spaces beside the slash go first, because a space still left is taken as the break between
  // whole number and fraction: "1 / 2" turns into "1/2", while "2 3/4" keeps its space and gives
  // "two and three quarters".
  std::string s = text::replace_all(text::replace_all(t, " /", "/"), "/ ", "/");
  size_t sp = s.find(' ');
  if (sp == std::string::npos) return parse_simple(s, false);
  std::string_view whole = text::trim(std::string_view(s).substr(0, sp));
  auto w = text::parse_i64_signed(whole);
  if (!w) return std::nullopt;
  auto f = parse_simple(text::trim(std::string_view(s).substr(sp + 1)), true);
  if (!f) return std::nullopt;
  return number_to_words(*w) + " and " + *f;
}

}  // namespace fraction

namespace roman {
namespace {

// Works from the right and subtracts a letter smaller than the largest seen so far: for "IX" it
// adds 10, then takes off 1, giving 9. Loose spellings are accepted too ("IIX" gives 8), so
// callers compare the numeral with canonical().
std::optional<long long> roman_value(std::string_view numeral) {
  long long sum = 0, largest = 0;
  for (size_t i = numeral.size(); i-- > 0;) {
    char c = numeral[i];
    if (text::is_ascii_lower(c)) c = static_cast<char>(c - 32);
    long long v;
    switch (c) {
      case 'I': v = 1; break;
      case 'V': v = 5; break;
      case 'X': v = 10; break;
      case 'L': v = 50; break;
      case 'C': v = 100; break;
      case 'D': v = 500; break;
      case 'M': v = 1000; break;
      default: return std::nullopt;
    }
    if (v < largest) {
      sum -= v;
    } else {
      sum += v;
      largest = v;
    }
    // Keeps the running sum far from overflow on very long input.
    if (sum > (1LL << 60) || sum < -(1LL << 60)) return std::nullopt;
  }
  return sum;
}

// The canonical upper-case spelling of 1 to 3999.
std::string canonical(long long n) {
  static constexpr std::array<std::pair<int, std::string_view>, 13> kParts = {{
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}}};
  std::string out;
  // Takes the largest part that still fits, with the subtractive pairs as parts of their own: 14
  // yields "X", then "IV".
  for (const auto& [v, s] : kParts)
    while (n >= v) {
      out += s;
      n -= v;
    }
  return out;
}

// Nouns that count their instances with a roman numeral read as a cardinal
// ("Chapter IV", "World War II", "Phase III").
bool is_context_word(std::string_view lower) {
  static constexpr std::array<std::string_view, 22> kWords = {
      "part",  "class", "chapter", "article", "section", "paragraph", "war",   "volume",
      "book",  "act",   "scene",   "phase",   "stage",   "level",     "type",  "tier",
      "round", "episode", "season", "appendix", "title", "schedule"};
  for (std::string_view w : kWords)
    if (lower == w) return true;
  return false;
}

// Whether a numeral after such a noun plausibly is one: written the one
// canonical way (in capitals or all small letters) and not above a hundred,
// and of a single letter only I, V or X ("Section C" and "Class D" name
// letters).
bool plausible_after_context(std::string_view numeral, long long value) {
  if (value < 1 || value > 100) return false;
  const std::string upper = text::ascii_upper(numeral);
  // Turns down loose spellings such as "IIII" through canonical(), and mixed case such as "Iv"
  // through the second test.
  if (canonical(value) != upper || (numeral != upper && numeral != text::ascii_lower(numeral))) return false;
  return numeral.size() > 1 || upper == "I" || upper == "V" || upper == "X";
}

}  // namespace

// The same value is read in two ways. After a heading word it is a cardinal, "Chapter IV" giving
// "Chapter four"; after a capitalised name it is an ordinal, "Henry VIII" giving "Henry eighth". A
// heading word never falls through to the name reading. The word before the numeral keeps its own
// spelling.
std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  size_t sp = t.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  // The span is trimmed, so the space is not its first character and context[0] exists.
  std::string_view context = t.substr(0, sp);
  std::string_view numeral = text::trim(t.substr(sp + 1));
  if (numeral.empty()) return std::nullopt;
  auto value = roman_value(numeral);
  if (!value) return std::nullopt;
  if (is_context_word(text::ascii_lower(context))) {
    // "I" alone is more often the pronoun ("in this section I show"): read it
    // only after a capitalised heading word ("Part I").
    if (numeral == "I" && !text::is_ascii_upper(context[0])) return std::nullopt;
    if (!plausible_after_context(numeral, *value)) return std::nullopt;
    return std::string(context) + " " + number_to_words(*value);
  }
  // A name is a capital followed by small letters only, and a one-letter numeral after it is
  // turned down: "Henry V" gives nullopt.
  if (numeral.size() < 2 || context.size() < 2 || !text::is_ascii_upper(context[0])) return std::nullopt;
  for (char c : context.substr(1))
    if (!text::is_ascii_lower(c)) return std::nullopt;
  // A regnal number is written in capitals, canonically, and stays small;
  // "Washington DC" or "Tom Mix" are no kings.
  if (*value < 1 || *value > 39 || canonical(*value) != numeral) return std::nullopt;
  return std::string(context) + " " + ordinal::number_to_ordinal_words(*value);
}

}  // namespace roman
}  // namespace voxlet::itn::tn::en
