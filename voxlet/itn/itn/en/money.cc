/*
 * Turns spoken amounts in dollars, cents, won, yen and yuan into written ones by testing a fixed
 * series of endings and markers on lower-cased text. parse goes from scale words through "point"
 * amounts and dollars with cents to whole dollars and cents alone. A form whose number does not
 * read returns nothing and lets control run on to later forms; text that fits none gives nullopt.
 */
#include "voxlet/itn/itn/en/money.h"

#include <array>
#include <limits>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/itn/en/decimal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::money {
namespace {

// These stay words in the result: "two million dollars" is "$2 million", while "fifteen hundred
// dollars" is written out as "$1500".
constexpr std::array<std::string_view, 3> kScales = {"trillion", "billion", "million"};

// The cardinal reader works in 128 bits, so the range is checked before the cast. "one
// sextillion", 10 to the power 21, is past the 64-bit limit and gives no reading instead of a
// wrapped value.
std::optional<long long> cardinal64(std::string_view s) {
  auto v = cardinal::words_to_number(s);
  if (!v || *v > std::numeric_limits<long long>::max() || *v < std::numeric_limits<long long>::min())
    return std::nullopt;
  return static_cast<long long>(*v);
}

// The count before a scale word: "a million" is one million.
std::optional<long long> scaled_count(std::string_view s, std::string_view scale) {
  if (s == "a") return 1;
  if (!cardinal::is_count_before(s, scale)) return std::nullopt;
  return cardinal64(s);
}

// Cents need two digits: 5 becomes "05", since "$2.5" would look like fifty cents. Callers reject
// counts above 99 first.
std::string cents_text(long long c) {
  std::string s = std::to_string(c);
  return s.size() < 2 ? "0" + s : s;
}

std::optional<std::string> with_scale_and_point(std::string_view number, std::string_view prefix,
                                                std::string_view tail) {
  // Exactly one "point" is allowed. The caller supplies what goes around the number: "two point
  // five" with an empty prefix and the tail " million yuan" gives "2.5 million yuan".
  auto pieces = text::split(number, " point ");
  if (pieces.size() != 2) return std::nullopt;
  auto whole = cardinal64(pieces[0]);
  auto digits = parse_decimal_digits(pieces[1]);
  if (!whole || !digits) return std::nullopt;
  return std::string(prefix) + std::to_string(*whole) + "." + *digits + std::string(tail);
}

// Dollars and cents read from the two parts around a marker.
std::optional<std::string> dollars_cents(std::string_view dollars, std::string_view cents) {
  auto d = cardinal64(dollars);
  auto c = cardinal64(cents);
  // A hundred cents or more is no count of cents after a point.
  if (!d || !c || *c > 99) return std::nullopt;
  return "$" + std::to_string(*d) + "." + cents_text(*c);
}

}  // namespace

// The digits come back as text, not as a number, so "five point five zero dollars" keeps its last
// zero in "$5.50".
std::optional<std::string> parse_decimal_digits(std::string_view s) {
  return decimal::fraction_digits(s);
}

std::optional<long long> parse_money_number(std::string_view s) {
  auto words = text::split_ws(s);
  // A count of hundreds ("fifteen hundred"); words that already hold a scale
  // ("one thousand five hundred") are read whole below.
  bool scaled_head = false;
  // Without this scan the head of "one thousand five hundred" would be taken as 1005 and
  // multiplied to 100500 instead of 1500.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    scaled_head = scaled_head || cardinal::is_scale_word(words[i]);
  if (words.size() >= 2 && words.back() == "hundred" && !scaled_head) {
    std::vector<std::string_view> head(words.begin(), words.end() - 1);
    if (auto n = cardinal64(text::join(head, " "))) {
      long long r;
      // The head fits 64 bits by now, but a hundred times it may not; that case gives no reading.
      if (__builtin_mul_overflow(*n, 100LL, &r)) return std::nullopt;
      return r;
    }
  }
  if (words.size() >= 2) {
    // Prices said as a digit and a two-digit number: "five fifty" is 5 * 100 + 50 = 550. The upper
    // bound leaves "two hundred fifty" to the plain cardinal below, as its rest, 150, is over 99.
    auto first = cardinal::ones_value(words[0]);
    if (first && *first >= 1 && *first <= 9) {
      std::vector<std::string_view> rest(words.begin() + 1, words.end());
      auto r = cardinal64(text::join(rest, " "));
      if (r && *r >= 10 && *r <= 99) return *first * 100LL + *r;
    }
  }
  return cardinal64(s);
}

std::optional<std::string> parse(std::string_view input) {
  // Every form names its currency (none of these words changes under full
  // lower-casing of other scripts' capitals).
  if (!text::icontains_ascii(input, "dollar") && !text::icontains_ascii(input, "cent") &&
      !text::icontains_ascii(input, "won") && !text::icontains_ascii(input, "yen") &&
      !text::icontains_ascii(input, "yuan"))
    return std::nullopt;
  std::string_view trimmed = text::trim(input);
  // Matching runs on the lower-cased copy, and lowered maps positions back to the trimmed text. s
  // points into lowered, which must outlive it.
  text::Lowered lowered(trimmed);
  std::string_view s = lowered.str();
  if (s.empty()) return std::nullopt;
  // Refused by name, because the whole-dollar step below would turn it into "$1".
  if (s == "one dollars") return std::nullopt;

  // Won, yen and yuan with a scale word.
  struct WholeCurrency {
    std::string_view name, symbol;
  };
  // Won and yen are read only with a scale word and a whole count: "five million won" gives "₩5
  // million", but "five yen" and "one point five million won" give nothing.
  for (const WholeCurrency currency : {WholeCurrency{"won", "₩"}, WholeCurrency{"yen", "¥"}}) {
    for (std::string_view w : kScales) {
      std::string suffix = " " + std::string(w) + " " + std::string(currency.name);
      if (s.ends_with(suffix)) {
        if (auto v = scaled_count(s.substr(0, s.size() - suffix.size()), w))
          return std::string(currency.symbol) + std::to_string(*v) + " " + std::string(w);
        // The ending is settled, so no other won, yen or yuan form can fit; the jump leaves both
        // loops at once.
        goto dollars_scale;
      }
    }
  }
  for (std::string_view w : kScales) {
    std::string suffix = " " + std::string(w) + " yuan";
    if (s.ends_with(suffix)) {
      std::string_view rest = s.substr(0, s.size() - suffix.size());
      std::string tail = " " + std::string(w) + " yuan";
      // Yuan takes a fraction as well, and keeps its name at the end in place of a symbol.
      if (text::contains(rest, " point ") && text::split(rest, " point ").size() == 2) {
        if (auto x = with_scale_and_point(rest, "", tail)) return x;
      } else if (auto v = scaled_count(rest, w)) {
        return std::to_string(*v) + tail;
      }
      goto dollars_scale;
    }
  }

dollars_scale:
  for (std::string_view w : kScales) {
    std::string suffix = " " + std::string(w) + " dollars";
    if (!s.ends_with(suffix)) continue;
    size_t at = s.size() - suffix.size();
    std::string_view number = s.substr(0, at);
    // The scale word is copied as the speaker's text had it. In "Two Million Dollars" at is 3, so
    // the range 4 to 11 yields "Million" and the result is "$2 Million".
    std::string written(lowered.original_range(at + 1, at + 1 + w.size()));
    if (text::contains(number, " point ")) {
      if (auto x = with_scale_and_point(number, "$", " " + written)) return x;
    } else if (number.starts_with("point ")) {
      // No whole part was spoken, so none is written: "point five million dollars" gives "$.5
      // million".
      if (auto digits = parse_decimal_digits(number.substr(6)); digits && !digits->empty())
        return "$." + *digits + " " + written;
    } else if (auto v = scaled_count(number, w)) {
      return "$" + std::to_string(*v) + " " + written;
    }
    break;
  }

  // Dollars with "point".
  if (s.ends_with(" dollars") && text::contains(s, " point ")) {
    std::string_view rest = s.substr(0, s.size() - 8);
    size_t p = rest.find(" point ");
    if (p != std::string_view::npos) {
      std::string_view first = rest.substr(0, p);
      // The 7 skips " point ". "three point one four dollars" splits into "three" and "one four";
      // both must read, or this form gives nothing.
      auto digits = parse_decimal_digits(rest.substr(p + 7));
      std::string integer;
      bool ok = static_cast<bool>(digits);
      if (ok && !first.empty()) {
        auto v = cardinal64(first);
        if (v) integer = std::to_string(*v);
        else ok = false;
      }
      if (ok) return "$" + integer + "." + *digits;
    } else if (s.starts_with("point ") && s.size() >= 14) {
      if (auto digits = parse_decimal_digits(s.substr(6, s.size() - 6 - 8))) return "$." + *digits;
    }
  } else if (s.starts_with("point ") && s.ends_with(" dollars") && s.size() >= 14) {
    // The size test keeps the two ends from sharing one space: "point dollars" has 13 characters,
    // and 13 - 6 - 8 would wrap round in size_t.
    if (auto digits = parse_decimal_digits(s.substr(6, s.size() - 6 - 8))) return "$." + *digits;
  }

  // Dollars and cents.
  {
    bool decided = false;
    std::optional<std::string> result;
    // The longest marker goes first. " dollars and " also occurs in "two united states dollars and
    // ten cents" and would leave "two united states" as the dollar count, which does not read.
    for (std::string_view marker : {std::string_view(" united states dollars and "),
                                    std::string_view(" dollar and "),
                                    std::string_view(" dollars and ")}) {
      size_t p = s.find(marker);
      if (p == std::string_view::npos) continue;
      std::string_view rest = s.substr(p + marker.size());
      if (!rest.ends_with(" cents") && !rest.ends_with(" cent")) continue;
      rest = text::strip_suffix(rest, " cents");
      rest = text::strip_suffix(rest, " cent");
      result = dollars_cents(s.substr(0, p), rest);
      // Set even when the amounts did not read, so the looser form without "and" is not tried on
      // the same text.
      decided = true;
      break;
    }
    if (decided) {
      if (result) return result;
    } else {
      size_t p = s.find(" dollars ");
      if (p != std::string_view::npos) {
        std::string_view dollars = s.substr(0, p);
        std::string_view rest = s.substr(p + 9);
        if (rest.ends_with(" cents")) {
          if (auto x = dollars_cents(dollars, text::strip_suffix(rest, " cents"))) return x;
        } else {
          auto c = cardinal64(rest);
          auto d = cardinal64(dollars);
          // With no "cents" spoken, only 1 to 99 can be the cents: "five dollars fifty" is
          // "$5.50", "five dollars two hundred" is not taken.
          if (c && d && *c >= 1 && *c <= 99) return "$" + std::to_string(*d) + "." + cents_text(*c);
        }
      }
    }
  }

  // Whole dollars.
  if (s == "one dollar") return std::string("$1");
  if (s.ends_with(" dollar") || s.ends_with(" dollars")) {
    // The singular is accepted after other numbers too, so "five dollar" gives "$5".
    std::string_view rest = s.ends_with(" dollar") ? text::strip_suffix(s, " dollar")
                                                   : text::strip_suffix(s, " dollars");
    if (auto v = parse_money_number(rest)) return "$" + std::to_string(*v);
  }

  // Cents alone.
  if (s == "one cent") return std::string("$0.01");
  if (s.ends_with(" cents")) {
    // A hundred cents or more gets no reading, since the form has room for two digits after "$0.".
    if (auto v = cardinal64(text::strip_suffix(s, " cents")); v && *v <= 99) return "$0." + cents_text(*v);
  }
  return std::nullopt;
}

}  // namespace voxlet::itn::itn::en::money
