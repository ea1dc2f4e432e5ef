/*
 * Rewrites spoken quarters, eras, decades, days with months, and lone years in written form. The
 * parser matches a lower-cased copy of the input and tries the forms in a fixed order, returning
 * the first that reads; a form that fails falls through to the later ones, so the order decides
 * what an ambiguous text means. Month names are copied from the input as typed. Years in quarters,
 * in month forms and alone share one year reader, while eras and decades build theirs in place. No
 * state is kept between calls.
 */
#include "voxlet/itn/itn/en/date.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/itn/en/ordinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::date {
namespace {

// Narrows the 128-bit cardinal reading to 64 bits; a value outside that range reads as nothing
// instead of being cut off by the cast.
std::optional<long long> cardinal64(std::string_view s) {
  auto v = cardinal::words_to_number(s);
  if (!v || *v > std::numeric_limits<long long>::max() || *v < std::numeric_limits<long long>::min())
    return std::nullopt;
  return static_cast<long long>(*v);
}

// Takes the second term as an optional so that a failed reading passes straight through: a century
// plus unreadable words is no year. A sum that overflows is nothing too.
std::optional<long long> add64(long long a, std::optional<long long> b) {
  long long r;
  if (!b || __builtin_add_overflow(a, *b, &r)) return std::nullopt;
  return r;
}

// The first half of a year said in two halves, as the year its century opens: "nineteen" gives
// 1900, to which the second half is added.
std::optional<int> century_opening_year(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, int>, 10> k = {{
      {"eleven", 1100}, {"twelve", 1200}, {"thirteen", 1300}, {"fourteen", 1400},
      {"fifteen", 1500}, {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800},
      {"nineteen", 1900}, {"twenty", 2000}}};
  for (const auto& [word, v] : k)
    if (w == word) return v;
  return std::nullopt;
}

// Second words that can close a two-word year. The words for one to nine are left out, so
// "nineteen five" alone is not taken as a year.
bool is_tens_or_teens(std::string_view w) {
  static constexpr std::array<std::string_view, 18> k = {
      "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
      "eighteen", "nineteen", "twenty", "thirty", "forty", "fifty", "sixty", "seventy",
      "eighty", "ninety"};
  for (std::string_view x : k)
    if (w == x) return true;
  return false;
}

bool is_eleven_to_nineteen(std::string_view w) {
  auto v = cardinal::ones_value(w);
  return v && *v >= 11 && *v <= 19;
}

// Keeps only the digits of a written ordinal, so a suffix drops out: "21st" becomes "21".
std::string ordinal_digits(const std::string& written) {
  std::string out;
  for (char c : written)
    if (text::is_ascii_digit(c)) out.push_back(c);
  return out;
}

// The month word as typed: the first word of the trimmed input whose lower
// case equals it.
std::string month_as_typed(std::string_view trimmed, std::string_view month) {
  for (std::string_view w : text::split_ws(trimmed))
    if (text::to_lower(w) == month) return std::string(w);
  return std::string(month);
}

}  // namespace

// Matches full month names only, and the word must already be lower case.
bool find_month(std::string_view w) {
  static constexpr std::array<std::string_view, 12> k = {
      "january", "february", "march", "april", "may", "june", "july", "august",
      "september", "october", "november", "december"};
  for (std::string_view m : k)
    if (w == m) return true;
  return false;
}

// Expects lower-case words. Tries "two thousand ..." and "one thousand ...", then a century word
// with a second half, then the whole text as one cardinal. The first two return at once, even when
// the rest is unreadable.
std::optional<long long> parse_year_number(std::string_view s) {
  auto words = text::split_ws(s);
  if (words.empty()) return std::nullopt;
  if (s.size() >= 12 && s.starts_with("two thousand")) {
    std::string_view rest = text::trim(s.substr(12));
    // Drops the joining "and", which the cardinal reader would not accept at the start: "two
    // thousand and five" leaves "five" and gives 2005.
    rest = text::trim(text::strip_prefix_all(rest, "and "));
    if (rest.empty()) return 2000;
    return add64(2000, cardinal64(rest));
  }
  if (s.size() >= 12 && s.starts_with("one thousand")) {
    std::string_view rest = text::trim(s.substr(12));
    if (rest.empty()) return 1000;
    return add64(1000, cardinal64(rest));
  }
  if (words.size() >= 2) {
    if (auto c = century_opening_year(words[0])) {
      std::vector<std::string_view> rest_words(words.begin() + 1, words.end());
      std::string rest = text::join(rest_words, " ");
      std::string_view r = rest;
      if (r.starts_with("oh ") || r.starts_with("o ")) {
        // "nineteen oh five" skips past the "oh" and adds 5 to 1900, giving 1905.
        return add64(*c, cardinal64(r.substr(r.find(' ') + 1)));
      }
      // Only a second half below 100 fits within the century: "nineteen eighty four" is 1900 + 84
      // = 1984. Anything else goes on to the whole reading below.
      if (auto f = cardinal64(rest); f && *f < 100 && *f >= 0) return *c + *f;
    }
  }
  auto v = cardinal64(s);
  // Smaller numbers are refused, which lets "may five" fail as month and year and be read later as
  // month and day.
  if (v && *v >= 100 && *v <= 9999) return v;
  return std::nullopt;
}

std::optional<std::string> parse(std::string_view input) {
  std::string_view trimmed = text::trim(input);
  std::string lowered = text::to_lower(trimmed);
  std::string_view s = lowered;

  // Quarter.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kQuarters = {{
      {"first quarter of ", "Q1"}, {"second quarter of ", "Q2"}, {"third quarter of ", "Q3"},
      {"fourth quarter of ", "Q4"}}};
  for (const auto& [prefix, label] : kQuarters) {
    if (s.starts_with(prefix)) {
      if (auto y = parse_year_number(s.substr(prefix.size())))
        return std::string(label) + " " + std::to_string(*y);
      // No other quarter prefix can match the same text, so the search ends here and the later
      // forms get their turn.
      break;
    }
  }

  // Era.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEras = {{
      {" b c", "BC"}, {" bc", "BC"}, {" a d", "AD"}, {" ad", "AD"}}};
  for (const auto& [ending, era] : kEras) {
    if (!s.ends_with(ending)) continue;
    std::string_view number = s.substr(0, s.size() - ending.size());
    auto words = text::split_ws(number);
    // A number said whole ("forty four", "five hundred") is the year itself;
    // otherwise a year said in two halves ("nineteen eighty four").
    std::optional<long long> year = cardinal64(number);
    if (!year && words.size() >= 2) {
      auto h = cardinal64(words[0]);
      std::vector<std::string_view> rest(words.begin() + 1, words.end());
      auto r = cardinal64(text::join(rest, " "));
      // The bounds keep each half to two digits, so "nineteen eighty four" gives 19 * 100 + 84 =
      // 1984 and the result never exceeds 9999.
      if (h && r && *h >= 1 && *h <= 99 && *r >= 0 && *r <= 99) year = *h * 100 + *r;
    }
    if (year) return std::to_string(*year) + std::string(era);
    break;
  }

  // Decade.
  static constexpr std::array<std::pair<std::string_view, int>, 8> kDecades = {{
      {"twenties", 20}, {"thirties", 30}, {"forties", 40}, {"fifties", 50}, {"sixties", 60},
      {"seventies", 70}, {"eighties", 80}, {"nineties", 90}}};
  for (const auto& [word, value] : kDecades) {
    if (!s.ends_with(word)) continue;
    std::string_view before = text::trim(s.substr(0, s.size() - word.size()));
    // A decade with no century before it stands alone: "eighties" gives "80s".
    if (before.empty()) return std::to_string(value) + "s";
    std::optional<int> century;
    if (before == "twenty one") century = 21;
    else if (auto o = cardinal::ones_value(before); o && *o >= 10) century = *o;
    else if (before == "twenty") century = 20;
    // Joins the two numbers as text, not as a sum: "nineteen eighties" is "19", "80" and "s",
    // hence "1980s".
    if (century) return std::to_string(*century) + std::to_string(value) + "s";
    break;
  }

  // Day of month with "the".
  if (s.starts_with("the ")) {
    std::string_view rest = s.substr(4);
    size_t of = rest.find(" of ");
    // Splits at the first " of ": the ordinal stands before it, and after it come the month and
    // perhaps a year. If a year is said but cannot be read, the whole form is given up rather than
    // the extra words dropped.
    if (of != std::string_view::npos) {
      auto day = ordinal::parse(rest.substr(0, of));
      auto month_words = text::split_ws(rest.substr(of + 4));
      if (day && !month_words.empty() && find_month(month_words[0])) {
        std::string month = month_as_typed(trimmed, month_words[0]);
        std::string d = ordinal_digits(*day);
        if (month_words.size() == 1) return d + " " + month;
        std::vector<std::string_view> tail(month_words.begin() + 1, month_words.end());
        if (auto y = parse_year_number(text::join(tail, " ")))
          return d + " " + month + " " + std::to_string(*y);
      }
    }
  }

  auto words = text::split_ws(s);
  // Same words as in the lowered list but with their typed capitals, so index 0 of both is the
  // month once it has been recognised.
  auto typed_words = text::split_ws(trimmed);
  // Month and year.
  if (words.size() >= 2 && find_month(words[0])) {
    std::vector<std::string_view> rest(words.begin() + 1, words.end());
    if (auto y = parse_year_number(text::join(rest, " ")))
      return std::string(typed_words[0]) + " " + std::to_string(*y);
  }
  // Month and day.
  if (words.size() >= 2 && find_month(words[0])) {
    std::string month(typed_words[0]);
    // Tries the first one, two, then three words after the month as an ordinal day. A length is
    // accepted only if nothing follows it or the remainder reads as a year; otherwise a longer day
    // is tried. The size check keeps the slices inside the word list.
    for (size_t j = 1; j <= 3 && words.size() >= 1 + j; ++j) {
      std::vector<std::string_view> day_words(words.begin() + 1, words.begin() + 1 + j);
      auto day = ordinal::parse(text::join(day_words, " "));
      if (!day) continue;
      std::string d = ordinal_digits(*day);
      if (words.size() == 1 + j) return month + " " + d;
      std::vector<std::string_view> tail(words.begin() + 1 + j, words.end());
      if (auto y = parse_year_number(text::join(tail, " ")))
        return month + " " + d + " " + std::to_string(*y);
    }
    // A day said as a plain cardinal is a single word here: "march twenty twenty twenty" has no
    // year reading as a whole, so it becomes day 20 and year 2020.
    auto d = cardinal64(words[1]);
    if (d && *d >= 1 && *d <= 31) {
      if (words.size() == 2) return month + " " + std::to_string(*d);
      std::vector<std::string_view> tail(words.begin() + 2, words.end());
      if (auto y = parse_year_number(text::join(tail, " ")))
        return month + " " + std::to_string(*d) + " " + std::to_string(*y);
    }
  }

  // Year alone.
  if (s.size() >= 12 && (s.starts_with("two thousand") || s.starts_with("one thousand"))) {
    if (auto y = parse_year_number(s)) return std::to_string(*y);
  } else if (words.size() == 2) {
    auto second = cardinal::ones_value(words[1]);
    // Two words need this stricter test because the year reader would turn the plain number
    // "twenty five" into 2005. "twenty nineteen" and "nineteen eighty" pass.
    bool take = (words[0] == "twenty" && second && *second >= 10 && *second <= 19) ||
                (is_eleven_to_nineteen(words[0]) && is_tens_or_teens(words[1]));
    if (take)
      if (auto y = parse_year_number(s)) return std::to_string(*y);
  } else if (words.size() >= 3 && (is_eleven_to_nineteen(words[0]) || words[0] == "twenty")) {
    // With three or more words the year reader decides: "twenty twenty one" gives 2000 + 21 =
    // 2021.
    if (auto y = parse_year_number(s)) return std::to_string(*y);
  }
  return std::nullopt;
}

}  // namespace voxlet::itn::itn::en::date
