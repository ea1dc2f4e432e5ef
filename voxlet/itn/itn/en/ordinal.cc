/*
 * Reads the last word as an ordinal and the words before it as a cardinal, then combines the two
 * into digits with a suffix. A scale ordinal multiplies what stands before it, and the others are
 * added to it. Text whose last word is no ordinal, or whose front part is no number, gives
 * nothing.
 */
#include "voxlet/itn/itn/en/ordinal.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::ordinal {
namespace {

constexpr std::array<std::string_view, 20> kOrdinalOnes = {
    "zeroth", "first", "second", "third", "fourth", "fifth", "sixth", "seventh",
    "eighth", "ninth", "tenth", "eleventh", "twelfth", "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
constexpr std::array<std::string_view, 8> kOrdinalTens = {
    "twentieth", "thirtieth", "fortieth", "fiftieth", "sixtieth", "seventieth", "eightieth",
    "ninetieth"};
constexpr std::array<std::pair<std::string_view, long long>, 4> kOrdinalScales = {{
    {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}}};

// The scale flag tells parse whether to multiply by value or to add it.
struct Found {
  long long value;
  bool scale;
};

std::optional<Found> lookup(std::string_view w) {
  for (size_t i = 0; i < kOrdinalOnes.size(); ++i)
    if (w == kOrdinalOnes[i]) return Found{static_cast<long long>(i), false};
  for (size_t i = 0; i < kOrdinalTens.size(); ++i)
    if (w == kOrdinalTens[i]) return Found{static_cast<long long>(20 + 10 * i), false};
  for (const auto& [word, v] : kOrdinalScales)
    if (w == word) return Found{v, true};
  return std::nullopt;
}

}  // namespace

std::string_view suffix(long long n) {
  // The remainder takes the sign of n, so it is turned positive before the tests: -21 gives 21 and
  // then "st".
  long long m100 = n % 100;
  if (m100 < 0) m100 = -m100;
  // Tested before the last digit, which would otherwise give 111 the ending "st".
  if (m100 == 11 || m100 == 12 || m100 == 13) return "th";
  switch (m100 % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

std::optional<std::string> parse(std::string_view input) {
  std::string lower = text::to_lower(input);
  auto words = text::split_ws(lower);
  if (words.empty()) return std::nullopt;
  auto found = lookup(words.back());
  if (!found) return std::nullopt;
  long long number = found->value;
  if (words.size() > 1) {
    std::vector<std::string_view> head(words.begin(), words.end() - 1);
    // "one hundred and first": the "and" belongs to the whole ordinal, and
    // stands only after a hundred or a scale word.
    if (head.size() >= 2 && head.back() == "and" && !found->scale &&
        cardinal::is_scale_word(head[head.size() - 2]))
      head.pop_back();
    auto u128 = cardinal::words_to_number(text::join(head, " "));
    // The cardinal can be wider than 64 bits, so its range is checked before the narrowing cast.
    if (!u128 || *u128 > std::numeric_limits<long long>::max() ||
        *u128 < std::numeric_limits<long long>::min())
      return std::nullopt;
    long long u = static_cast<long long>(*u128);
    if (found->scale) {
      // "two hundredth" is 2 * 100, written "200th".
      if (__builtin_mul_overflow(u, found->value, &number)) return std::nullopt;
    } else {
      // The front part must end in zeros where the ordinal goes: one for a value below ten, two
      // for the rest. "twenty first" passes (20 % 10 is 0) and gives 21, while "twenty twelfth" is
      // refused because 20 % 100 is 20.
      long long unit = found->value < 10 ? 10 : 100;
      if (u % unit != 0) return std::nullopt;
      if (__builtin_add_overflow(u, found->value, &number)) return std::nullopt;
    }
  }
  return std::to_string(number) + std::string(suffix(number));
}

}  // namespace voxlet::itn::itn::en::ordinal
