/*
 * Breaks a number into groups by powers of a thousand and says each non-zero group followed by its
 * scale word, from the largest scale down. Two variants follow this scheme: one for signed values
 * without "and", one for unsigned 128-bit values with "and" in the last group. Digit-by-digit
 * reading is separate, and the cardinal parser chooses between it and the whole-number words.
 * There is no state beyond constant tables.
 */
#include "voxlet/itn/tn/en/number_words.h"

#include <array>
#include <vector>

#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en {
namespace {

constexpr std::array<std::string_view, 20> kOnes = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen"};
// The first two slots are never used: values below twenty come from kOnes.
constexpr std::array<std::string_view, 10> kTens = {"", "", "twenty", "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
  unsigned long long value;
  std::string_view word;
};
// Must stay in descending order, since the loops divide by each scale once and carry the remainder
// on.
constexpr std::array<Scale, 6> kScales = {{{1000000000000000000ULL, "quintillion"},
                                           {1000000000000000ULL, "quadrillion"},
                                           {1000000000000ULL, "trillion"},
                                           {1000000000ULL, "billion"},
                                           {1000000ULL, "million"},
                                           {1000ULL, "thousand"}}};

void append_word(std::string& out, std::string_view w) {
  if (w.empty()) return;
  if (!out.empty()) out += ' ';
  out += w;
}

// Words of a group quotient, which may itself exceed the chunk range for the
// largest values (say it as a whole number then).
std::string group_words(unsigned __int128 q) {
  // Only the quintillion quotient can reach 2000. At its largest, about 3.4 x 10^20, it goes
  // through number_to_words_and once more, where the next quotient is about 340, so the nesting
  // ends.
  if (q < 2000) return chunk_to_words(static_cast<std::uint32_t>(q));
  return number_to_words_and(q);
}

}  // namespace

std::string chunk_to_words(std::uint32_t n) {
  std::string out;
  if (n >= 100) {
    // 1500 is said as "fifteen hundred"; the remainder by 20 keeps the index inside kOnes for
    // inputs past 1999.
    append_word(out, kOnes[(n / 100) % 20]);
    append_word(out, "hundred");
  }
  std::uint32_t r = n % 100;
  if (r >= 1 && r <= 19) {
    append_word(out, kOnes[r]);
  } else if (r >= 20) {
    append_word(out, kTens[r / 10]);
    if (r % 10) append_word(out, kOnes[r % 10]);
  }
  return out;
}

std::string number_to_words(long long n) {
  if (n == 0) return "zero";
  // Negating in unsigned arithmetic also covers the smallest long long, whose positive counterpart
  // does not fit the signed type.
  unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  std::string out;
  for (const Scale& s : kScales) {
    if (s.value <= m) {
      append_word(out, chunk_to_words(static_cast<std::uint32_t>(m / s.value)));
      append_word(out, s.word);
      m %= s.value;
    }
  }
  if (m > 0) append_word(out, chunk_to_words(static_cast<std::uint32_t>(m)));
  return n < 0 ? "minus " + out : out;
}

std::string number_to_words_and(unsigned __int128 n) {
  if (n == 0) return "zero";
  std::string out;
  for (const Scale& s : kScales) {
    if (s.value <= n) {
      append_word(out, group_words(n / s.value));
      append_word(out, s.word);
      n %= s.value;
    }
  }
  // After the thousands n is below 1000, so r / 100 is a single digit.
  auto r = static_cast<std::uint32_t>(n);
  if (r >= 1 && r <= 99) {
    append_word(out, chunk_to_words(r));
  } else if (r >= 100 && r % 100 == 0) {
    append_word(out, std::string(kOnes[r / 100]) + " hundred");
  } else if (r >= 100) {
    append_word(out, std::string(kOnes[r / 100]) + " hundred and " + chunk_to_words(r % 100));
  }
  return out;
}

// Characters other than digits are skipped silently, so callers check the text first where that
// matters.
std::string spell_digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (text::is_ascii_digit(c)) append_word(out, kOnes[static_cast<size_t>(c - '0')]);
  return out;
}

namespace cardinal {

// Commas are accepted anywhere, without checking the grouping. A minus sign or a comma switches
// off the code reading: "05" is "zero five", but "-05" is treated as a number.
std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.empty()) return std::nullopt;
  bool negative = false;
  if (t[0] == '-') {
    negative = true;
    t.remove_prefix(1);
  }
  bool any_digit = false, comma = false;
  std::string digits;
  for (char c : t) {
    if (text::is_ascii_digit(c)) {
      any_digit = true;
      digits.push_back(c);
    } else if (c == ',') {
      comma = true;
    } else {
      return std::nullopt;
    }
  }
  if (!any_digit) return std::nullopt;
  // A leading zero marks a code ("007", "05"), said digit by digit; any other
  // plain integer is a number, long or not ("50000" is fifty thousand).
  if (!negative && !comma && digits.size() >= 2 && digits[0] == '0') return spell_digits(digits);
  auto v = text::parse_u128(digits);
  if (!v) return std::nullopt;
  std::string words = number_to_words_and(*v);
  return negative ? "minus " + words : words;
}

}  // namespace cardinal
}  // namespace voxlet::itn::tn::en
