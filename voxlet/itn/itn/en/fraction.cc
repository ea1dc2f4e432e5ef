#include "voxlet/itn/itn/en/fraction.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::fraction {
namespace {

struct Denominator {
  long long value;
  bool plural;
};

std::optional<Denominator> denominator(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, long long>, 27> kWords = {{
      {"half", 2}, {"third", 3}, {"quarter", 4}, {"fourth", 4}, {"fifth", 5}, {"sixth", 6},
      {"seventh", 7}, {"eighth", 8}, {"ninth", 9}, {"tenth", 10}, {"eleventh", 11},
      {"twelfth", 12}, {"thirteenth", 13}, {"fourteenth", 14}, {"fifteenth", 15},
      {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19},
      {"twentieth", 20}, {"thirtieth", 30}, {"fortieth", 40}, {"fiftieth", 50},
      {"sixtieth", 60}, {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}}};
  static constexpr std::array<std::pair<std::string_view, long long>, 4> kPluralOnly = {{
      {"hundredths", 100}, {"thousandths", 1000}, {"millionths", 1000000},
      {"billionths", 1000000000}}};
  if (w == "halves") return Denominator{2, true};
  for (const auto& [word, v] : kWords) {
    if (w == word) return Denominator{v, false};
    if (word != "half" && w.size() == word.size() + 1 && w.starts_with(word) && w.back() == 's')
      return Denominator{v, true};
  }
  for (const auto& [word, v] : kPluralOnly)
    if (w == word) return Denominator{v, true};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  std::string lower = text::to_lower(input);
  auto words = text::split_ws(lower);
  if (words.size() < 2) return std::nullopt;
  auto d = denominator(words.back());
  if (!d) return std::nullopt;
  std::vector<std::string_view> head(words.begin(), words.end() - 1);
  // A whole number and a proper fraction said the way English says one ("one
  // and a half", "two and three quarters") keep their whole part: "1 1/2".
  auto split = std::find(head.rbegin(), head.rend(), std::string_view("and"));
  if (split != head.rend()) {
    std::vector<std::string_view> before(head.begin(), split.base() - 1);
    std::vector<std::string_view> after(split.base(), head.end());
    auto whole = cardinal::words_to_number(text::join(before, " "));
    auto part = after.size() == 1 && after[0] == "a"
                    ? std::optional<__int128>(1)
                    : cardinal::words_to_number(text::join(after, " "));
    if (whole && *whole > 0 && part && *part > 0 && *part < d->value && (*part == 1) != d->plural)
      return text::to_string_i128(*whole) + " " + text::to_string_i128(*part) + "/" +
             std::to_string(d->value);
  }
  // "nine three quarters", "twenty one three quarters": a whole number and
  // a fraction side by side, not the digits of one numerator (93/4 is
  // another value). Two numbers English would never say as one are read as
  // a whole part and the fraction's count, where the count is below the
  // denominator.
  if (head.size() >= 2 && !cardinal::grammatical_words_to_number(head)) {
    for (std::size_t k = 1; k < head.size(); ++k) {
      const std::vector<std::string_view> before(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(k));
      const std::vector<std::string_view> after(head.begin() + static_cast<std::ptrdiff_t>(k), head.end());
      auto whole = cardinal::grammatical_words_to_number(before);
      auto part = cardinal::grammatical_words_to_number(after);
      if (whole && *whole > 0 && part && *part > 0 && *part < d->value && (*part == 1) != d->plural)
        return text::to_string_i128(*whole) + " " + text::to_string_i128(*part) + "/" + std::to_string(d->value);
    }
  }
  auto n = cardinal::words_to_number(text::join(head, " "));
  if (!n || *n <= 0) return std::nullopt;
  if (!d->plural && *n != 1) return std::nullopt;
  return text::to_string_i128(*n) + "/" + std::to_string(d->value);
}

}  // namespace voxlet::itn::itn::en::fraction
