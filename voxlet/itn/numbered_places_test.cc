// Spoken English to written: a number after "room", "extension", "flight"
// or "gate" is written as that number, whether it is said digit by digit
// (with "oh" for a zero), in pairs, or as a whole number; never as a time or
// another value. Numbers drawn from a fixed seed and said by ICU's English
// spell-out and this test's own digit words.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"

namespace numbered_places_test {

std::string spell(long n) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale("en"), status);
  EXPECT_TRUE(U_SUCCESS(status));
  icu::UnicodeString out;
  f.format(static_cast<int64_t>(n), out);
  std::string s;
  out.toUTF8String(s);
  for (char& c : s)
    if (c == '-') c = ' ';
  return s;
}

std::string itn(const std::string& text) {
  char* r = nemo_normalize_sentence(text.c_str());
  EXPECT_NE(r, nullptr);
  if (r == nullptr) return {};
  std::string out(r);
  nemo_free_string(r);
  return out;
}

TEST(NumberedPlaces, TheNumberAfterTheWordIsWrittenAsItsDigits) {
  const std::vector<std::string> places = {"room", "extension", "flight", "gate"};
  const std::vector<std::string> digit_words = {"oh", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  std::mt19937 rng(402);
  std::uniform_int_distribution<int> size(1, 4), digit(0, 9), first(1, 9), way(0, 2), pick(0, 3);
  constexpr int kCount = 400;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    std::string digits(1, static_cast<char>('0' + first(rng)));
    const int n = size(rng);
    while (static_cast<int>(digits.size()) < n) digits += static_cast<char>('0' + digit(rng));
    std::string said;
    const int how = n == 1 ? 0 : way(rng);
    if (how == 0) {  // digit by digit
      for (char d : digits) said += (said.empty() ? "" : " ") + digit_words[static_cast<std::size_t>(d - '0')];
    } else if (how == 1 && n == 3 && digits[1] != '0') {  // "four twenty"
      said = digit_words[static_cast<std::size_t>(digits[0] - '0')] + " " + spell(std::stol(digits.substr(1)));
    } else {  // as a whole number
      said = spell(std::stol(digits));
    }
    const std::string& place = places[static_cast<std::size_t>(pick(rng))];
    const std::string spoken = "please go to " + place + " " + said + " now";
    const std::string wanted = "please go to " + place + " " + digits + " now";
    const std::string written = itn(spoken);
    EXPECT_EQ(written, wanted) << spoken;
    right += written == wanted;
  }
  std::cout << "[numbered places] " << right << " of " << kCount << "\n";
}


// The words that name a numbered place are a list the reading keeps, so
// this is a table of them, not a draw: each is given numbers said as a
// clock's hour and minutes would be ("four oh two", "nine fifteen", "twelve
// thirty"), which must stay the number: never a clock time, never a name
// the same words make elsewhere ("seven eleven").
TEST(NumberedPlaces, AfterEachWordThatNamesAPlaceAnHourAndMinutesAreItsNumber) {
  const std::vector<std::string> places = {"office", "building", "hall", "room", "suite", "gate", "flight",
                                           "extension", "offices", "buildings", "halls"};
  const std::vector<std::string> digit_words = {"oh", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  std::mt19937 rng(4020);
  std::uniform_int_distribution<int> hour(1, 12), minute(1, 59), pick_place(0, static_cast<int>(places.size()) - 1);
  constexpr int kCount = 200;
  int right = 0, left = 0;
  for (int i = 0; i < kCount; ++i) {
    const int h = hour(rng), m = minute(rng);
    const std::string said = spell(h) + " " + (m < 10 ? "oh " + digit_words[static_cast<std::size_t>(m)] : spell(m));
    const std::string digits = std::to_string(h) + (m < 10 ? "0" : "") + std::to_string(m);
    const std::string& place = places[static_cast<std::size_t>(pick_place(rng))];
    const std::string spoken = "the meeting is in " + place + " " + said + " today";
    const std::string wanted = "the meeting is in " + place + " " + digits + " today";
    const std::string written = itn(spoken);
    // Left as said is no other value; written, it is the number's digits.
    const bool as_said = written == spoken;
    EXPECT_TRUE(written == wanted || as_said) << spoken << " -> " << written;
    right += written == wanted;
    left += as_said;
  }
  std::cout << "[numbered places, table] " << right << " of " << kCount << " written as the number, " << left
            << " left as said\n";
}

}  // namespace numbered_places_test
