// English amounts of money are said with their whole value: decimals that
// are no cents ("€2.5"), a scale set apart by a space or glued after a sign
// written after the number ("$2.5 M", "2.5 $M"), and a minus before the
// currency or after the number ("-$5", "-5 $"). Amounts are drawn from a
// seed; what a reader says for each is this test's own: ICU's English
// spell-out for the whole number, its own digit words after the point, and
// its own currency and scale words.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace money_values_icu_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

std::string english(long n) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale("en"), status);
  EXPECT_TRUE(U_SUCCESS(status));
  icu::UnicodeString out;
  f.format(static_cast<int64_t>(n), out);
  std::string s;
  out.toUTF8String(s);
  replace_all(s, "-", " ");
  return s;
}

struct Currency {
  const char* sign;
  const char* plural;
};

struct Scale {
  const char* written;
  const char* said;
};

TEST(MoneyValues, AnAmountIsSaidWithItsWholeValueItsSignAndItsScale) {
  const std::vector<Currency> currencies = {{"$", "dollars"}, {"€", "euros"}, {"£", "pounds"}};
  const std::vector<Scale> scales = {{"M", "million"}, {"K", "thousand"}, {"B", "billion"}, {"bn", "billion"}};
  const std::vector<std::string> frames = {"The budget is %v this year.", "They raised %v.", "Net result: %v, again."};
  const std::vector<std::string> digit_words = {"zero", "one", "two", "three", "four",
                                                "five", "six", "seven", "eight", "nine"};
  std::mt19937 rng(25);
  constexpr int kCount = 240;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const Currency& c = currencies[std::uniform_int_distribution<std::size_t>(0, currencies.size() - 1)(rng)];
    const long whole = std::uniform_int_distribution<long>(2, 999)(rng);
    // One or three digits after the point: never cents.
    std::string decimals = std::to_string(std::uniform_int_distribution<int>(1, 9)(rng));
    if (i % 3 == 0) decimals += std::to_string(std::uniform_int_distribution<int>(10, 99)(rng));
    std::string number = std::to_string(whole) + "." + decimals;
    std::string said_number = english(whole) + " point";
    for (char d : decimals) said_number += " " + digit_words[static_cast<std::size_t>(d - '0')];
    const int shape = i % 4;
    std::string value, wanted;
    if (shape == 0) {  // "€2.5"
      value = std::string(c.sign) + number;
      wanted = said_number + " " + c.plural;
    } else if (shape == 1 || shape == 2) {  // "$2.5 M" or "2.5 $M"
      const Scale& s = scales[std::uniform_int_distribution<std::size_t>(0, scales.size() - 1)(rng)];
      value = shape == 1 ? std::string(c.sign) + number + " " + s.written : number + " " + c.sign + s.written;
      wanted = said_number + " " + s.said + " " + c.plural;
    } else {  // "-$5" or "-5 $": a whole amount below zero
      value = i % 8 == 3 ? "-" + std::string(c.sign) + std::to_string(whole) : "-" + std::to_string(whole) + " " + c.sign;
      wanted = "minus " + english(whole) + " " + c.plural;
    }
    std::string written = frames[static_cast<std::size_t>(i) % frames.size()];
    replace_all(written, "%v", value);
    const std::string spoken = tn(written, "en");
    const bool ok = spoken.find(wanted) != std::string::npos;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\" (wanted \"" << wanted << "\")";
    right += ok;
  }
  std::cout << "[money values] en: " << right << " of " << kCount << " said whole\n";
}

}  // namespace money_values_icu_test
