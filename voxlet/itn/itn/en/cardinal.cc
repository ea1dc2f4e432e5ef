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

std::optional<__int128> scale_value(std::string_view w) {
  static const std::array<std::pair<std::string_view, int>, 10> kScales = {{
      {"hundred", 2}, {"thousand", 3}, {"lakh", 5}, {"million", 6}, {"crore", 7},
      {"billion", 9}, {"trillion", 12}, {"quadrillion", 15}, {"quintillion", 18},
      {"sextillion", 21}}};
  for (const auto& [word, exp] : kScales)
    if (w == word) return pow10(exp);
  return std::nullopt;
}

bool mul(__int128 a, __int128 b, __int128* r) { return !__builtin_mul_overflow(a, b, r); }
bool add(__int128 a, __int128 b, __int128* r) { return !__builtin_add_overflow(a, b, r); }

// Lower-cased words without the fillers "a" and "and".
struct Prepared {
  std::string lowered;
  std::vector<std::string_view> words;
};

Prepared prepare(std::string_view text) {
  Prepared p;
  p.lowered = text::to_lower(text);
  for (std::string_view w : text::split_ws(p.lowered))
    if (w != "a" && w != "and") p.words.push_back(w);
  return p;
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

bool strip_sign_word(std::string_view& text) {
  for (std::string_view sign : {std::string_view("minus "), std::string_view("negative ")}) {
    if (text.starts_with(sign)) {
      text.remove_prefix(sign.size());
      return true;
    }
  }
  return false;
}

std::optional<__int128> grammatical_words_to_number(const std::vector<std::string_view>& words) {
  if (words.size() >= 2 && words[1] == "hundred") {
    std::optional<int> first;
    if (auto o = ones_value(words[0]); o && *o >= 11 && *o <= 19) first = *o;
    else if (auto t = tens_value(words[0])) first = *t;
    if (first) {
      if (words.size() == 2) return static_cast<__int128>(*first) * 100;
      std::vector<std::string_view> rest(words.begin() + 2, words.end());
      if (auto v = words_to_number(text::join(rest, " "))) {
        __int128 r;
        if (add(static_cast<__int128>(*first) * 100, *v, &r)) return r;
        return std::nullopt;
      }
    }
  }
  __int128 total = 0, current = 0;
  bool any = false;
  for (std::string_view w : words) {
    if (auto o = ones_value(w)) {
      if (!add(current, *o, &current)) return std::nullopt;
    } else if (auto t = tens_value(w)) {
      if (!add(current, *t, &current)) return std::nullopt;
    } else if (w == "hundred") {
      if (!mul(current == 0 ? 1 : current, 100, &current)) return std::nullopt;
    } else if (auto s = scale_value(w)) {
      __int128 part;
      if (!mul(current == 0 ? 1 : current, *s, &part) || !add(total, part, &total)) return std::nullopt;
      current = 0;
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  __int128 r;
  if (!add(total, current, &r)) return std::nullopt;
  return r;
}

std::optional<__int128> words_to_number(std::string_view text) {
  Prepared p = prepare(text);
  if (p.words.empty()) return std::nullopt;
  if (p.words.size() == 1) return grammatical_words_to_number(p.words);
  if (auto digits = all_digit_words(p.words)) return *digits;
  return grammatical_words_to_number(p.words);
}

std::optional<__int128> words_to_number_aviation(std::string_view text) {
  Prepared p = prepare(text);
  if (p.words.empty()) return std::nullopt;
  if (auto digits = all_digit_words(p.words)) return *digits;
  for (std::string_view w : p.words)
    if (scale_value(w)) return grammatical_words_to_number(p.words);
  std::vector<int> groups;
  for (size_t i = 0; i < p.words.size(); ++i) {
    if (auto t = tens_value(p.words[i])) {
      if (i + 1 < p.words.size()) {
        auto o = ones_value(p.words[i + 1]);
        if (o && *o >= 1 && *o <= 9) {
          groups.push_back(*t + *o);
          ++i;
          continue;
        }
      }
      groups.push_back(*t);
    } else if (auto o = ones_value(p.words[i])) {
      groups.push_back(*o);
    } else {
      return grammatical_words_to_number(p.words);
    }
  }
  if (groups.size() == 1) return grammatical_words_to_number(p.words);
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
