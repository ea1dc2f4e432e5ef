/*
 * Writes spoken decimals and scaled quantities in digits. A closing scale word is split off first
 * and kept as typed, and the number before it is read as a decimal or a cardinal; without a usable
 * scale word, the text must be a decimal with a spoken "point".
 */
#include "voxlet/itn/itn/en/decimal.h"

#include <array>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::decimal {

std::optional<std::string> fraction_digits(std::string_view lower) {
  auto words = text::split_ws(lower);
  std::string digits;
  for (size_t i = 0; i < words.size(); ++i) {
    if (auto d = cardinal::single_digit_char(words[i])) {
      digits.push_back(*d);
    } else if (auto o = cardinal::ones_value(words[i]); o && *o >= 10) {
      digits += std::to_string(*o);
    } else if (auto t = cardinal::tens_value(words[i])) {
      // "twenty five" is the group 25, not 20 and 5.
      int group = *t;
      // Only one to nine joins the tens word, and the extra step skips it so it is not written
      // twice; "twenty ten" stays two groups, "2010".
      if (i + 1 < words.size())
        if (auto u = cardinal::ones_value(words[i + 1]); u && *u >= 1 && *u <= 9) {
          group += *u;
          ++i;
        }
      digits += std::to_string(group);
    } else {
      return std::nullopt;
    }
  }
  // Empty input gives an empty string, not nothing, so the caller checks for both.
  return digits;
}

std::optional<std::string> parse_point_decimal(std::string_view s) {
  // The sign is held apart from the integer, which could not carry it for zero: "minus zero point
  // five" must give "-0.5".
  const bool negative = cardinal::strip_sign_word(s);
  std::string integer;
  std::string_view fraction;
  if (s.starts_with("point ")) {
    fraction = s.substr(6);
  } else {
    // Splits at the first "point"; a second one lands in the fraction, where it is no digit and
    // fails the reading.
    size_t p = s.find(" point ");
    if (p == std::string_view::npos) return std::nullopt;
    auto v = cardinal::words_to_number(s.substr(0, p));
    if (!v) return std::nullopt;
    integer = text::to_string_i128(*v);
    fraction = s.substr(p + 7);
  }
  auto digits = fraction_digits(fraction);
  if (!digits) return std::nullopt;
  if (digits->empty()) return std::nullopt;
  return std::string(negative ? "-" : "") + integer + "." + *digits;
}

std::optional<std::string> parse(std::string_view input) {
  std::string_view t = text::trim(input);
  text::Lowered lowered(t);
  const std::string& s = lowered.str();
  static constexpr std::array<std::string_view, 4> kScales = {"trillion", "billion", "million",
                                                             "thousand"};
  for (std::string_view scale : kScales) {
    if (!std::string_view(s).ends_with(scale)) continue;
    size_t at = s.size() - scale.size();
    std::string_view number = text::trim(std::string_view(s).substr(0, at));
    // The scale word keeps the letters it was typed with.
    std::string_view written = lowered.original_range(at, s.size());
    // Leaving the loop still allows the plain decimal reading below, but "four trillion two
    // hundred billion" has no "point" and so reads as nothing.
    if (!cardinal::is_count_before(number, scale)) break;
    if (text::contains(number, " point ") || number.starts_with("point ")) {
      if (auto x = parse_point_decimal(number)) return *x + " " + std::string(written);
    } else if (auto v = cardinal::words_to_number(number)) {
      return text::to_string_i128(*v) + " " + std::string(written);
    }
    break;
  }
  return parse_point_decimal(s);
}

}  // namespace voxlet::itn::itn::en::decimal
