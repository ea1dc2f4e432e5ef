#include "voxlet/itn/itn/en/cardinal.h"

#include <array>
#include <utility>

#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::cardinal {
namespace {

constexpr std::array<std::string_view, 20> kOnes = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> kTens = {"twenty", "thirty", "forty", "fifty",
                                                   "sixty", "seventy", "eighty", "ninety"};

__int128 pow10(int n) {
  __int128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// Scale words of a thousand and more ("hundred" is read on its own).
std::optional<__int128> scale_value(std::string_view w) {
  static const std::array<std::pair<std::string_view, int>, 9> kScales = {{
      {"thousand", 3}, {"lakh", 5}, {"million", 6}, {"crore", 7},
      {"billion", 9}, {"trillion", 12}, {"quadrillion", 15}, {"quintillion", 18},
      {"sextillion", 21}}};
  for (const auto& [word, exp] : kScales)
    if (w == word) return pow10(exp);
  return std::nullopt;
}

bool mul(__int128 a, __int128 b, __int128* r) { return !__builtin_mul_overflow(a, b, r); }
bool add(__int128 a, __int128 b, __int128* r) { return !__builtin_add_overflow(a, b, r); }

std::vector<std::string_view> lower_words(std::string_view text, std::string& storage) {
  storage = text::to_lower(text);
  return text::split_ws(storage);
}

// Digits of two or more digit words, read as one integer.
std::optional<std::optional<__int128>> all_digit_words(const std::vector<std::string_view>& words) {
  if (words.size() < 2) return std::nullopt;
  std::string digits;
  for (std::string_view w : words) {
    auto d = single_digit_char(w);
    if (!d) return std::nullopt;
    digits.push_back(*d);
  }
  return std::optional<__int128>(text::parse_i128_digits(digits));
}

// A number below 100 spelled as one word or a tens word and a unit
// ("seven", "fifteen", "forty", "forty two"); zero is not one. Advances `i`
// past the words it used.
std::optional<int> read_below_100(const std::vector<std::string_view>& w, size_t& i) {
  if (i >= w.size()) return std::nullopt;
  if (auto o = ones_value(w[i]); o && *o >= 1) {
    ++i;
    return *o;
  }
  auto t = tens_value(w[i]);
  if (!t) return std::nullopt;
  ++i;
  if (i < w.size())
    if (auto o = ones_value(w[i]); o && *o >= 1 && *o <= 9) {
      ++i;
      return *t + *o;
    }
  return *t;
}

}  // namespace

std::optional<int> ones_value(std::string_view word) {
  for (size_t i = 0; i < kOnes.size(); ++i)
    if (word == kOnes[i]) return static_cast<int>(i);
  return std::nullopt;
}

std::optional<int> tens_value(std::string_view word) {
  for (size_t i = 0; i < kTens.size(); ++i)
    if (word == kTens[i]) return static_cast<int>(20 + 10 * i);
  return std::nullopt;
}

std::optional<char> single_digit_char(std::string_view word) {
  if (word == "o" || word == "oh" || word == "zero") return '0';
  auto v = ones_value(word);
  if (v && *v >= 1 && *v <= 9) return static_cast<char>('0' + *v);
  return std::nullopt;
}

bool is_scale_word(std::string_view w) { return w == "hundred" || scale_value(w).has_value(); }

bool is_count_before(std::string_view count, std::string_view scale) {
  auto limit = scale_value(scale);
  if (!limit) return true;
  for (std::string_view w : text::split_ws(count))
    if (auto v = scale_value(w); v && *v >= *limit) return false;
  return true;
}

bool strip_sign_word(std::string_view& text) {
  for (std::string_view sign : {std::string_view("minus "), std::string_view("negative ")}) {
    if (text.starts_with(sign)) {
      text.remove_prefix(sign.size());
      return true;
    }
  }
  return false;
}

std::optional<__int128> grammatical_words_to_number(const std::vector<std::string_view>& w) {
  const size_t n = w.size();
  if (n == 1 && w[0] == "zero") return 0;
  __int128 total = 0;
  __int128 previous_scale = 0;  // none yet
  size_t i = 0;
  while (i < n) {
    const size_t group_start = i;
    // "a" stands for one only before the first scale word ("a hundred", "a
    // million"); elsewhere it is the article, not part of a number.
    bool article = false;
    if (w[i] == "a") {
      if (i != 0 || i + 1 >= n || !is_scale_word(w[i + 1])) return std::nullopt;
      article = true;
      ++i;
    }
    // A scale word with nothing before it counts one, but only where the
    // number begins ("hundred", "thousand", "hundred thousand").
    const bool implicit_one = article || group_start == 0;
    std::optional<int> head = article ? std::nullopt : read_below_100(w, i);
    __int128 group;
    if (i < n && w[i] == "hundred") {
      if (!head && !implicit_one) return std::nullopt;
      const int h = head.value_or(1);
      // A count of hundreds ("fifteen hundred", "nineteen hundred eighty
      // four") only opens a number.
      if (h >= 10 && previous_scale != 0) return std::nullopt;
      ++i;
      group = static_cast<__int128>(h) * 100;
      if (i < n && w[i] == "and") {
        ++i;
        auto rest = read_below_100(w, i);
        if (!rest) return std::nullopt;
        group += *rest;
      } else if (i + 1 < n && h >= 10 && (w[i] == "oh" || w[i] == "o")) {
        auto unit = ones_value(w[i + 1]);
        if (!unit || *unit < 1 || *unit > 9) return std::nullopt;
        group += *unit;
        i += 2;
      } else if (auto rest = read_below_100(w, i)) {
        group += *rest;
      }
    } else if (head) {
      group = *head;
    } else if (i < n && implicit_one && scale_value(w[i])) {
      group = 1;
    } else {
      return std::nullopt;
    }
    if (i == n) return total + group;
    auto s = scale_value(w[i]);
    // Each scale word is smaller than the one before it; anything else after
    // a complete group ("twenty twenty", "seven forty seven") is a second
    // number, not more of this one.
    if (!s || (previous_scale != 0 && *s >= previous_scale)) return std::nullopt;
    __int128 part;
    if (!mul(group, *s, &part) || !add(total, part, &total)) return std::nullopt;
    previous_scale = *s;
    ++i;
    // "one thousand and five": "and" brings in a last part below a hundred.
    if (i < n && w[i] == "and") {
      ++i;
      auto rest = read_below_100(w, i);
      if (!rest || i != n) return std::nullopt;
      return total + *rest;
    }
  }
  return total;
}

std::optional<__int128> words_to_number(std::string_view text) {
  std::string storage;
  auto words = lower_words(text, storage);
  if (words.empty()) return std::nullopt;
  if (words.size() == 1) return grammatical_words_to_number(words);
  if (auto digits = all_digit_words(words)) return *digits;
  return grammatical_words_to_number(words);
}

std::optional<__int128> words_to_number_aviation(std::string_view text) {
  std::string storage;
  auto words = lower_words(text, storage);
  if (words.empty()) return std::nullopt;
  if (auto digits = all_digit_words(words)) return *digits;
  for (std::string_view w : words)
    if (is_scale_word(w)) return grammatical_words_to_number(words);
  std::vector<int> groups;
  for (size_t i = 0; i < words.size(); ++i) {
    if (auto t = tens_value(words[i])) {
      if (i + 1 < words.size()) {
        auto o = ones_value(words[i + 1]);
        if (o && *o >= 1 && *o <= 9) {
          groups.push_back(*t + *o);
          ++i;
          continue;
        }
      }
      groups.push_back(*t);
    } else if (auto o = ones_value(words[i])) {
      groups.push_back(*o);
    } else {
      return grammatical_words_to_number(words);
    }
  }
  if (groups.size() == 1) return grammatical_words_to_number(words);
  std::string digits;
  for (int g : groups) digits += std::to_string(g);
  return text::parse_i128_digits(digits);
}

std::optional<std::string> parse_with_reading(std::string_view input, Reading reading) {
  std::string_view trimmed = text::trim(input);
  std::string lower = text::to_lower(trimmed);
  if (lower == "zero") return std::string(trimmed);
  if (!trimmed.empty() && text::is_ascii_upper(trimmed[0]) && !text::contains(trimmed, " ") &&
      lower == "twelve")
    return std::string(trimmed);
  std::string_view body = lower;
  const bool negative = strip_sign_word(body);
  auto v = reading(body);
  if (!v) return std::nullopt;
  std::string out = text::to_string_i128(*v);
  return negative ? "-" + out : out;
}

}  // namespace voxlet::itn::itn::en::cardinal
