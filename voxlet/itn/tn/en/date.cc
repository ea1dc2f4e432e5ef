/*
 * Recognizes written dates, decades, quarters, eras and bare years and gives their spoken form, or
 * nullopt when no pattern fits. The main entry trims the span and tries one pattern after another,
 * and the first that succeeds wins, so their order decides how ambiguous text is read. The
 * patterns share small helpers that check a month, day or year field and turn it into words, and
 * year readings come mostly from verbalize_year. Nothing is kept between calls; the tables are
 * constants.
 */
#include "voxlet/itn/tn/en/date.h"

#include <array>
#include <utility>
#include <vector>

#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en::date {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march", "april", "may", "june", "july", "august",
    "september", "october", "november", "december"};

// An optional "+" and digits within 32 bits.
std::optional<std::uint32_t> unsigned_number(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  return text::parse_u32_digits(s);
}

// The comma flag matters only when there is a year; without one the date is returned unchanged.
std::string with_year(const std::string& date, const std::optional<std::string>& year, bool comma) {
  if (!year) return date;
  return date + (comma ? ", " : " ") + *year;
}

std::string words(long long n) { return number_to_words(n); }

}  // namespace

// Splits the number into hundreds and the last two digits, as years are spoken: 1984 gives
// "nineteen eighty four", 905 gives "nine oh five" and 45 is read as a plain number. House numbers
// use this too, so a change here also alters addresses.
std::string verbalize_year(std::uint32_t y) {
  if (y == 0) return "zero";
  if (y < 100) return words(y);
  std::uint32_t r = y % 100;
  if (y < 1000) {
    std::uint32_t c = y / 100;
    if (r == 0) return words(c) + " hundred";
    if (r < 10) return words(c) + " oh " + words(r);
    return words(c) + " " + words(r);
  }
  // 2001 to 2009 are the exception to the "oh" form: 2005 is "two thousand five", while 1905 is
  // "nineteen oh five" and 2010 is "twenty ten".
  if (r != 0 && y >= 2001 && y <= 2009) return "two thousand " + words(r);
  if (r != 0) return words(y / 100) + " " + (r >= 10 ? words(r) : "oh " + words(r));
  // From here the last two digits are zero. 1900 gives "nineteen hundred"; whole thousands such as
  // 2000 fall to the last line, which avoids "twenty hundred".
  if (y % 1000 != 0) return words(y / 100) + " hundred";
  return words(y / 1000) + " thousand";
}

// Case and trailing dots are ignored, so "Sept." and "SEP" both give "september". The result is
// the full lower-case name, whichever form came in.
std::optional<std::string> parse_month(std::string_view token) {
  std::string_view t = text::strip_suffix_all(text::trim(token), ".");
  std::string l = text::ascii_lower(t);
  static constexpr std::array<std::pair<std::string_view, int>, 13> kShort = {{
      {"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4}, {"jun", 6}, {"jul", 7}, {"aug", 8},
      {"sep", 9}, {"sept", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}, {"", 0}}};
  for (std::string_view m : kMonths)
    if (l == m) return std::string(m);
  // The table numbers months from 1 and kMonths counts from 0, hence n - 1. Skipping nameless
  // entries keeps a number of 0 from becoming an index.
  for (const auto& [s, n] : kShort)
    if (!s.empty() && l == s) return std::string(kMonths[static_cast<size_t>(n - 1)]);
  return std::nullopt;
}

std::optional<std::string> month_num_name(std::uint32_t month) {
  if (month < 1 || month > 12) return std::nullopt;
  return std::string(kMonths[month - 1]);
}

// The ending is dropped without comparing it to the number, so "3rd", "3th" and "3" all give 3.
// The range stops at 31 for every month, as the month is not known here.
std::optional<std::uint32_t> parse_day(std::string_view token) {
  std::string_view t = text::trim(token);
  t = text::strip_suffix_all(t, "st");
  t = text::strip_suffix_all(t, "nd");
  t = text::strip_suffix_all(t, "rd");
  t = text::strip_suffix_all(t, "th");
  auto v = text::parse_u32_digits(t);
  if (!v || *v < 1 || *v > 31) return std::nullopt;
  return v;
}

// Gives an empty string outside 1 to 31, so callers check the range first. Quarters use it as
// well, with 1 to 4.
std::string ordinal_word(std::uint32_t day) {
  static constexpr std::array<std::string_view, 31> k = {
      "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth",
      "tenth", "eleventh", "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth",
      "seventeenth", "eighteenth", "nineteenth", "twentieth", "twenty first", "twenty second",
      "twenty third", "twenty fourth", "twenty fifth", "twenty sixth", "twenty seventh",
      "twenty eighth", "twenty ninth", "thirtieth", "thirty first"};
  if (day < 1 || day > 31) return std::string();
  return std::string(k[day - 1]);
}

// Accepts exactly two or four digits. "05" is spelled digit by digit, since as a number it would
// lose its zero, while "84" is read as eighty four.
std::optional<std::string> parse_year_field(std::string_view token) {
  if (!text::all_ascii_digits(token)) return std::nullopt;
  if (token.size() == 2) {
    if (token[0] == '0') return spell_digits(token);
    return words((token[0] - '0') * 10 + (token[1] - '0'));
  }
  if (token.size() == 4) return verbalize_year(*text::parse_u32_digits(token));
  return std::nullopt;
}

// Covers just the words that can end the reading of a year divisible by ten; another word gives
// nullopt, which makes the decade fail.
std::optional<std::string> pluralize_decade_word(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> k = {{
      {"ten", "tens"}, {"twenty", "twenties"}, {"thirty", "thirties"}, {"forty", "forties"},
      {"fifty", "fifties"}, {"sixty", "sixties"}, {"seventy", "seventies"},
      {"eighty", "eighties"}, {"ninety", "nineties"}, {"hundred", "hundreds"},
      {"thousand", "thousands"}}};
  for (const auto& [word, plural] : k)
    if (w == word) return std::string(plural);
  return std::nullopt;
}

std::optional<std::string> parse_word_date(std::string_view input) {
  // Two or three tokens once commas and dashes count as spaces.
  size_t runs = 0;
  bool in_run = false;
  // Counting the runs first refuses longer text before a copy of it is made.
  for (char c : input) {
    bool sep = c == ',' || c == '-' || c == ' ' || (c >= 0x09 && c <= 0x0D);
    if (!sep && !in_run) ++runs;
    in_run = !sep;
  }
  if (runs > 3) return std::nullopt;  // other white space only splits more
  std::string replaced(input);
  bool comma = false;
  // A comma anywhere in the input sets the flag, so "January 5, 2020" keeps one before the year
  // and "5-January-2020" does not.
  for (char& c : replaced) {
    if (c == ',') {
      comma = true;
      c = ' ';
    } else if (c == '-') {
      c = ' ';
    }
  }
  auto tokens = text::split_ws(replaced);
  if (tokens.size() != 2 && tokens.size() != 3) return std::nullopt;
  std::optional<std::string> year;
  if (tokens.size() == 3) {
    std::string_view y = text::strip_suffix_all(text::trim(tokens[2]), ".");
    if (y.size() != 4 || !text::all_ascii_digits(y)) return std::nullopt;
    year = verbalize_year(*text::parse_u32_digits(y));
  } else {
    comma = false;
  }
  // Once the first token is a month, a bad day ends the match instead of trying the other order.
  // Month first gives "january fifth"; day first gives "the fifth of january".
  if (auto month = parse_month(tokens[0])) {
    auto day = parse_day(tokens[1]);
    if (!day) return std::nullopt;
    return with_year(*month + " " + ordinal_word(*day), year, comma);
  }
  auto day = parse_day(tokens[0]);
  auto month = parse_month(tokens[1]);
  if (!day || !month) return std::nullopt;
  return with_year("the " + ordinal_word(*day) + " of " + *month, year, comma);
}

std::optional<std::string> parse_numeric_date(std::string_view input) {
  char sep = 0;
  // The separator has to occur exactly twice, which guarantees the three fields indexed below.
  for (char c : {'/', '-', '.'}) {
    size_t n = 0;
    for (char x : input) n += x == c;
    if (n == 2) {
      sep = c;
      break;
    }
  }
  if (!sep) return std::nullopt;
  auto fields = text::split(input, std::string_view(&sep, 1));
  for (auto& f : fields) f = text::trim(f);
  if (auto month = parse_month(fields[0])) {
    auto day = parse_day(fields[1]);
    auto year = parse_year_field(fields[2]);
    if (!day || !year) return std::nullopt;
    return *month + " " + ordinal_word(*day) + " " + *year;
  }
  // Four characters in front mean year, month, day: "2020-01-05" gives "january fifth twenty
  // twenty". Month names were handled above, so "Sept" does not get here.
  if (fields[0].size() == 4) {
    auto year = unsigned_number(fields[0]);
    auto month = unsigned_number(fields[1]);
    auto day = parse_day(fields[2]);
    if (!year || !month || *month < 1 || *month > 12 || !day) return std::nullopt;
    return *month_num_name(*month) + " " + ordinal_word(*day) + " " + verbalize_year(*year);
  }
  auto year = parse_year_field(fields[2]);
  auto a = unsigned_number(fields[0]);
  auto b = unsigned_number(fields[1]);
  if (!year || !a || !b) return std::nullopt;
  // A first number above 12 cannot be a month, so "25/12/1999" is read day first. When both orders
  // are possible the month comes first: "05/04/2020" is "may fourth twenty twenty".
  if (*a >= 13 && *b >= 1) {
    if (*a > 31 || *b > 12) return std::nullopt;
    return "the " + ordinal_word(*a) + " of " + *month_num_name(*b) + " " + *year;
  }
  if (*a < 1 || *a > 12 || *b < 1 || *b > 31) return std::nullopt;
  return *month_num_name(*a) + " " + ordinal_word(*b) + " " + *year;
}

namespace {

std::optional<std::string> parse_decade(std::string_view t) {
  // Declared outside the block because t may point into it for the rest of the function, as when
  // "1980 s" is rejoined to "1980s".
  std::string joined;
  if (t.size() >= 2 && t.ends_with(" s")) {
    joined = std::string(t.substr(0, t.size() - 2)) + "s";
    t = joined;
  }
  if (t.size() <= 1 || !t.ends_with("s")) return std::nullopt;
  std::string_view core = t.substr(0, t.size() - 1);
  if (core.starts_with("'")) core.remove_prefix(1);
  if (core.empty() || !text::all_ascii_digits(core)) return std::nullopt;
  if (core.size() == 4) {
    std::uint32_t v = *text::parse_u32_digits(core);
    if (v < 1000 || v % 10 != 0) return std::nullopt;
    // Only the last word takes the plural: 1980 reads "nineteen eighty" and becomes "nineteen
    // eighties", and 1900 becomes "nineteen hundreds".
    const std::string year = verbalize_year(v);
    auto ws = text::split_ws(year);
    auto plural = pluralize_decade_word(ws.back());
    if (!plural) return std::nullopt;
    ws.pop_back();
    std::string head = text::join(ws, " ");
    return head.empty() ? *plural : head + " " + *plural;
  }
  if (core.size() == 2) {
    std::uint32_t v = *text::parse_u32_digits(core);
    if (v % 10 != 0) return std::nullopt;
    return pluralize_decade_word(words(v));
  }
  return std::nullopt;
}

// The quarter number stands before the letter: "3Q2019" gives "the third quarter of twenty
// nineteen". "Q3 2019" fails because "3 2019" is not all digits.
std::optional<std::string> parse_quarter(std::string_view t) {
  size_t q = t.find_first_of("Qq");
  if (q == std::string_view::npos) return std::nullopt;
  auto n = unsigned_number(text::trim(t.substr(0, q)));
  std::string_view year = text::trim(t.substr(q + 1));
  if (!n || *n < 1 || *n > 4 || !text::all_ascii_digits(year) ||
      (year.size() != 2 && year.size() != 4))
    return std::nullopt;
  return "the " + ordinal_word(*n) + " quarter of " + verbalize_year(*text::parse_u32_digits(year));
}

// The era follows the last space and loses its dots, so "44 B.C." gives "forty four BC".
std::optional<std::string> parse_era(std::string_view t) {
  size_t sp = t.find_last_of(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string era;
  for (char c : text::ascii_upper(text::trim(t.substr(sp + 1))))
    if (c != '.') era.push_back(c);
  if (era != "AD" && era != "BC") return std::nullopt;
  std::string_view number = text::trim(t.substr(0, sp));
  auto v = text::parse_u32_digits(number);
  if (!v) return std::nullopt;
  return verbalize_year(*v) + " " + era;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.empty()) return std::nullopt;
  if (auto r = parse_decade(t)) return r;
  // After "the", only a day-first reading is accepted: "the 5th January" passes, but "the January
  // 5" would lose its article and is not returned here.
  if (t.starts_with("the ")) {
    auto r = parse_word_date(t.substr(4));
    if (r && r->starts_with("the ")) return r;
  }
  if (auto r = parse_word_date(t)) return r;
  if (auto r = parse_numeric_date(t)) return r;
  if (auto r = parse_quarter(t)) return r;
  if (auto r = parse_era(t)) return r;
  // Four digits alone count as a year only from 1000 to 2099, and round hundreds such as 1900 are
  // left unread.
  if (t.size() == 4 && text::all_ascii_digits(t)) {
    std::uint32_t v = *text::parse_u32_digits(t);
    if (v >= 1000 && v <= 2099 && v % 100 != 0) return verbalize_year(v);
  }
  return std::nullopt;
}

}  // namespace voxlet::itn::tn::en::date
