/*
 * Says an amount that starts with a currency symbol. The symbol picks one of six constant records
 * of unit names, and the rest of the text is then searched for a scale, as a word or a single
 * letter. A scaled amount is spoken as number, scale and plural currency; a plain one is split
 * into major and minor units where its fraction allows. A trailing time unit after a slash is
 * taken off first and the remainder parsed again. Text that fits no form gives nullopt.
 */
#include "voxlet/itn/tn/en/money.h"

#include <array>
#include <utility>

#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en::money {
namespace {

struct Currency {
  std::string_view one, several, minor_one, minor_several;
};

constexpr Currency kUsDollar{"us dollar", "us dollars", "cent", "cents"};
constexpr Currency kDollar{"dollar", "dollars", "cent", "cents"};
constexpr Currency kEuro{"euro", "euros", "cent", "cents"};
constexpr Currency kPound{"pound", "pounds", "penny", "pence"};
constexpr Currency kYen{"yen", "yen", "sen", "sen"};
constexpr Currency kWon{"won", "won", "jeon", "jeon"};

std::optional<std::string_view> time_unit(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> k = {{
      {"d", "day"}, {"mo", "month"}, {"yr", "year"}, {"wk", "week"}, {"hr", "hour"},
      {"sec", "second"}, {"min", "minute"}}};
  for (const auto& [w, spoken] : k)
    if (s == w) return spoken;
  return std::nullopt;
}

// Only screens characters: "1.2.3" passes and is left to the number parsing that follows.
bool digits_commas_points(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!text::is_ascii_digit(c) && c != ',' && c != '.') return false;
  return true;
}

std::string without_commas(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ',') out.push_back(c);
  return out;
}

std::string units(long long n, std::string_view one, std::string_view several) {
  if (n == 1) return "one " + std::string(one);
  return amount_words(n) + " " + std::string(several);
}

// Zeros at the end of the fraction do not count when the wording is chosen. Up to two significant
// digits are said in minor units: "$1.5" is "one dollar fifty cents" and "$5.000" is "five
// dollars". More are read digit by digit with the plural, so "$1.234" is "one point two three four
// dollars".
std::optional<std::string> plain_amount(std::string_view amount, const Currency& c) {
  if (!digits_commas_points(amount)) return std::nullopt;
  size_t point = amount.find('.');
  if (point == std::string_view::npos) {
    auto n = text::parse_i64_digits(without_commas(amount));
    if (!n) return std::nullopt;
    return amount_words(*n) + " " + std::string(*n == 1 ? c.one : c.several);
  }
  std::string integer = without_commas(amount.substr(0, point));
  std::string_view frac = amount.substr(point + 1);
  std::string_view significant = frac;
  while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);
  if (significant.size() <= 2) {
    long long major = 0;
    // "$.99" has no integer part and counts as zero major units, so only "ninety nine cents" is
    // said.
    if (!integer.empty()) {
      auto v = text::parse_i64_digits(integer);
      if (!v) return std::nullopt;
      major = *v;
    }
    // A second point in the fraction is no amount.
    for (char ch : significant)
      if (!text::is_ascii_digit(ch)) return std::nullopt;
    long long minor = 0;
    if (significant.size() == 1) minor = (significant[0] - '0') * 10;
    if (significant.size() == 2) minor = (significant[0] - '0') * 10 + (significant[1] - '0');
    if (major == 0 && minor == 0) return "zero " + std::string(c.several);
    std::string major_part = units(major, c.one, c.several);
    std::string minor_part = units(minor, c.minor_one, c.minor_several);
    if (minor == 0) return major_part;
    if (major == 0) return minor_part;
    return major_part + " " + minor_part;
  }
  for (char ch : frac)
    if (!text::is_ascii_digit(ch)) return std::nullopt;
  std::string fw = spell_digits(frac);
  if (integer.empty()) return "point " + fw + " " + std::string(c.several);
  auto v = text::parse_i64_digits(integer);
  if (!v) return std::nullopt;
  return amount_words(*v) + " point " + fw + " " + std::string(c.several);
}

}  // namespace

// Differs from number_to_words_and in putting "and" before a last group below one hundred: 1005 is
// "one thousand and five" here and "one thousand five" there. The thousands and up are said
// without "and", then the rest r, under 1000, is added.
std::string amount_words(long long n) {
  if (n <= 0) return number_to_words(n);
  if (n < 1000) return number_to_words_and(static_cast<unsigned __int128>(n));
  long long r = n % 1000;
  std::string w = number_to_words(n - r);
  if (r == 0) return w;
  if (r < 100) return w + " and " + number_to_words(r);
  return w + " " + number_to_words_and(static_cast<unsigned __int128>(r));
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.empty()) return std::nullopt;
  // An unknown unit or unreadable left side falls through, and the slash still in the text then
  // makes the amount fail the digit check. The recursion goes one level deep, as the left side
  // holds no slash.
  if (size_t slash = t.find('/'); slash != std::string_view::npos) {
    if (auto unit = time_unit(text::trim(t.substr(slash + 1)))) {
      if (auto amount = parse(text::trim(t.substr(0, slash))))
        return *amount + " per " + std::string(*unit);
    }
  }
  // The offsets below are byte counts: in UTF-8 "€" and "₩" take three bytes, "£" and "¥" two.
  const Currency* c = nullptr;
  std::string_view amount;
  if (t.size() > 2 && t.starts_with("US$")) {
    c = &kUsDollar;
    amount = t.substr(3);
  } else if (t.starts_with("$")) {
    c = &kDollar;
    amount = t.substr(1);
  } else if (t.size() > 2 && t.starts_with("€")) {
    c = &kEuro;
    amount = t.substr(3);
  } else if (t.size() > 1 && t.starts_with("£")) {
    c = &kPound;
    amount = t.substr(2);
  } else if (t.size() > 1 && t.starts_with("¥")) {
    c = &kYen;
    amount = t.substr(2);
  } else if (t.size() >= 3 && t.starts_with("₩")) {
    c = &kWon;
    amount = t.substr(3);
  } else {
    return std::nullopt;
  }
  amount = text::trim(amount);
  if (amount.empty()) return std::nullopt;

  // Scale.
  static constexpr std::array<std::string_view, 4> kScaleWords = {"trillion", "billion", "million",
                                                                 "thousand"};
  std::string_view scale, number;
  // No word here is the ending of another, so the first match settles it, and the loop stops even
  // if the text before the word is not numeric.
  for (std::string_view w : kScaleWords) {
    if (amount.ends_with(w)) {
      std::string_view before = text::trim_end(amount.substr(0, amount.size() - w.size()));
      if (digits_commas_points(before)) {
        scale = w;
        number = before;
      }
      break;
    }
  }
  if (scale.empty()) {
    char last = amount.back();
    std::string_view word;
    switch (last) {
      case 'b': case 'B': word = "billion"; break;
      case 'm': case 'M': word = "million"; break;
      case 'k': case 'K': word = "thousand"; break;
      case 't': case 'T': word = "trillion"; break;
      default: break;
    }
    if (!word.empty()) {
      std::string_view before = text::trim_end(amount.substr(0, amount.size() - 1));
      if (digits_commas_points(before)) {
        scale = word;
        number = before;
      }
    }
  }
  if (!scale.empty()) {
    size_t points = 0;
    for (char ch : number) points += ch == '.';
    if (points == 0) {
      // A scaled number gets no "and" and takes the plural even for one: "$250k" gives "two
      // hundred fifty thousand dollars".
      auto v = text::parse_i64_digits(without_commas(number));
      if (!v) return std::nullopt;
      return number_to_words(*v) + " " + std::string(scale) + " " + std::string(c->several);
    }
    if (points == 1) {
      size_t p = number.find('.');
      std::string_view integer = number.substr(0, p);
      // Commas are not removed on this path, so "$1,234.5 million" is declined.
      if (!text::all_ascii_digits(integer)) return std::nullopt;
      auto v = text::parse_i64_digits(integer);
      if (!v) return std::nullopt;
      return number_to_words(*v) + " point " + spell_digits(number.substr(p + 1)) + " " +
             std::string(scale) + " " + std::string(c->several);
    }
    // Two or more points leave one in the fraction, so plain_amount answers nullopt.
    return plain_amount(number, *c);
  }
  return plain_amount(amount, *c);
}

}  // namespace voxlet::itn::tn::en::money
