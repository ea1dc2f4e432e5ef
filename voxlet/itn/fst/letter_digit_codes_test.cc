// English codes of letters and digits joined by a hyphen ("F-16",
// "COVID-19"), generated from a fixed seed in shapes no list holds: each is
// read as its letters, as written, and its digits, which an English number
// reader of this test's own must read back either as the number the digits
// write or as the digits one by one. A range is read only between numbers.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

const std::map<std::string, int>& english_number_words() {
  static const std::map<std::string, int> words = {
      {"zero", 0},     {"one", 1},        {"two", 2},       {"three", 3},    {"four", 4},      {"five", 5},
      {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},     {"ten", 10},      {"eleven", 11},
      {"twelve", 12},  {"thirteen", 13},  {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16},  {"seventeen", 17},
      {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},   {"thirty", 30},  {"forty", 40},    {"fifty", 50},
      {"sixty", 60},   {"seventy", 70},   {"eighty", 80},   {"ninety", 90}};
  return words;
}

// The value of English number words below ten thousand, or -1.
long number_value(const std::vector<std::string>& ws) {
  long total = 0, part = 0;
  if (ws.empty()) return -1;
  for (const std::string& w : ws) {
    const auto it = english_number_words().find(w);
    if (it != english_number_words().end()) {
      part += it->second;
    } else if (w == "hundred") {
      part = (part == 0 ? 1 : part) * 100;
    } else if (w == "thousand") {
      total += (part == 0 ? 1 : part) * 1000;
      part = 0;
    } else {
      return -1;
    }
  }
  return total + part;
}

// Whether `spoken` says `digits`: as their number (without a leading zero)
// or one digit word at a time.
bool says_digits(const std::string& spoken, const std::string& digits) {
  const std::vector<std::string> ws = split_words(spoken);
  if (digits[0] != '0' && number_value(ws) == std::stol(digits)) return true;
  if (ws.size() != digits.size()) return false;
  for (std::size_t i = 0; i < ws.size(); ++i) {
    const auto it = english_number_words().find(ws[i]);
    if (it == english_number_words().end() || it->second != digits[i] - '0') return false;
  }
  return true;
}

TEST(LetterDigitCodes, GeneratedCodesReadAsTheirLettersAndDigits) {
  std::mt19937 rng(1995);
  std::uniform_int_distribution<int> letter_count(1, 4), digit_count(1, 4), letter(0, 25), digit(0, 9), coin(0, 1);
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"The {} was parked outside.", "The "}, {"We flew on a {} today.", "We flew on a "}, {"{} is next.", ""}};
  constexpr int kCodes = 150;
  int right = 0;
  for (int i = 0; i < kCodes; ++i) {
    std::string letters;
    const int n = letter_count(rng);
    for (int k = 0; k < n; ++k) letters += static_cast<char>((k == 0 || coin(rng) ? 'A' : 'a') + letter(rng));
    std::string digits;
    const int d = digit_count(rng);
    for (int k = 0; k < d; ++k) digits += static_cast<char>('0' + digit(rng));
    const auto& [frame, before] = frames[static_cast<std::size_t>(i) % frames.size()];
    std::string written = frame;
    written.replace(written.find("{}"), 2, letters + "-" + digits);
    const std::string spoken = tn(written, "en");
    // What stands where the code stood: the letters, a hyphen, then the digits' words.
    const std::string after = frame.substr(frame.find("{}") + 2);
    bool ok = spoken.rfind(before + letters + "-", 0) == 0 && spoken.size() >= after.size() &&
              spoken.compare(spoken.size() - after.size(), after.size(), after) == 0;
    if (ok) {
      const std::size_t from = before.size() + letters.size() + 1;
      ok = says_digits(spoken.substr(from, spoken.size() - after.size() - from), digits);
    }
    EXPECT_TRUE(ok) << written << " -> " << spoken;
    right += ok;
  }
  std::cout << "[codes] en letters and digits: " << right << " of " << kCodes << " read as codes\n";
}

// Readings that were heard as other things: a king's number, a range, the
// digits left as written, an ordinal left in digits.
TEST(LetterDigitCodes, KnownMisreadingsAreGone) {
  check("en", {{"codes of letters and digits",
                {
                    {"Take I-95 north.", "Take I-ninety five north."},
                    {"The F-16 landed.", "The F-sixteen landed."},
                    {"A MiG-29 flew over.", "A MiG-twenty nine flew over."},
                    {"COVID-19 spread fast.", "COVID-nineteen spread fast."},
                    {"He held an AK-47.", "He held an AK-forty seven."},
                }},
               {"codes of digits alone after an article or a name",
                {
                    {"The 737-800 landed.", "The seven three seven-eight hundred landed."},
                    {"A Boeing 747-400 took off.", "A Boeing seven four seven-four hundred took off."},
                }},
               {"an ordinal grouped in thousands",
                {
                    {"It was the 1,000th visitor.", "It was the one thousandth visitor."},
                }},
               {"ranges of numbers stay ranges",
                {
                    {"Read pages 130-145 tonight.", "Read pages one hundred thirty to one hundred forty five tonight."},
                    {"It costs 100-250 dollars.", "It costs one hundred to two hundred fifty dollars."},
                    {"The 100-250 range is wide.", "The one hundred to two hundred fifty range is wide."},
                    {"In 1999-2001 it grew.", "In nineteen ninety nine to two thousand one it grew."},
                }}});
  // The readings given before: none may come back.
  for (const auto& [written, wrong] : std::vector<std::pair<const char*, const char*>>{
           {"Take I-95 north.", "the First-ninety five"},
           {"The 737-800 landed.", "seven hundred thirty seven to eight hundred"}}) {
    EXPECT_EQ(tn(written, "en").find(wrong), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
