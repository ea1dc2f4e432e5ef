/*
 * Runs SayAsInterpreter over tables of type, format, content and expected words, then checks the
 * limits of int64_t and use from several threads. The tables hold readable content as well as
 * content that a type refuses and hands back. The tests share no fixture and may run in any order.
 */
#include "voxlet/tts/ssml/say_as_interpreter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::tts {
namespace {

// One row of a table. An empty format stands for a missing attribute, in which case dates are read
// as month, day, year.
struct Case {
  const char* interpretAs;
  std::optional<std::string> format;
  std::string content;
  std::string expected;
};

TEST(SayAsInterpreterTest, ReadsEachTypeAsSpokenEnglish) {
  // Rows that expect their own content back pin the refusals: a minus between digits, a number
  // beyond int64_t, month 13, a zero denominator. "a b" spelled out expects three blanks because
  // the blank itself is a character between two joining blanks.
  const std::vector<Case> cases = {
      {"characters", {}, "USA", "U S A"},
      {"Spell-Out", {}, "a b", "a   b"},
      {"cardinal", {}, "1,234", "one thousand two hundred thirty-four"},
      {"number", {}, "-42", "minus forty-two"},
      {"cardinal", {}, "101", "one hundred one"},
      {"cardinal", {}, "4-2", "4-2"},
      {"cardinal", {}, "abc", "abc"},
      {"cardinal", {}, "99999999999999999999", "99999999999999999999"},
      {"ordinal", {}, "21st", "twenty-first"},
      {"ordinal", {}, "12", "twelfth"},
      {"ordinal", {}, "112th", "one hundred twelfth"},
      {"ordinal", {}, "40", "fortieth"},
      {"ordinal", {}, "0", "zeroth"},
      {"ordinal", {}, "23", "twenty-third"},
      {"ordinal", {}, "100", "one hundredth"},
      {"year", {}, "1984", "nineteen eighty-four"},
      {"year", {}, "1905", "nineteen oh five"},
      {"year", {}, "2000", "two thousand"},
      {"year", {}, "2005", "two thousand five"},
      {"year", {}, "2010", "twenty ten"},
      {"year", {}, "1900", "nineteen hundred"},
      {"year", {}, "999", "nine hundred ninety-nine"},
      {"year", {}, "  abc  ", "  abc  "},
      {"digits", {}, "007", "zero zero seven"},
      {"date", {}, "12/25/2023", "December twenty-fifth twenty twenty-three"},
      {"date", "dmy", "25/12/2023", "twenty-fifth December twenty twenty-three"},
      {"date", "YMD", "2024-03-15", "twenty twenty-four March fifteenth"},
      {"date", "md", "7/4", "July fourth"},
      {"date", "y", "1999", "nineteen ninety-nine"},
      {"date", "mdy", "13/01/2020", "13/01/2020"},
      {"date", "xyz", "1/2/2003", "January second two thousand three"},
      {"date", {}, "7/4", "7/4"},
      {"time", {}, "3:05", "three oh five"},
      {"time", {}, "10:30", "ten thirty"},
      {"time", {}, "3:00", "three o'clock"},
      {"time", {}, "14:45:10", "fourteen forty-five"},
      {"time", {}, "3:30 PM", "3:30 PM"},
      {"time", {}, "5'30\"", "five minutes thirty seconds"},
      {"time", {}, "1'1\"", "one minute one second"},
      {"time", {}, "45\"", "forty-five seconds"},
      {"time", {}, "0'0\"", "0'0\""},
      {"telephone", {}, "(555) 123-4567", "five five five one two three four five six seven"},
      {"fraction", {}, "1/2", "one half"},
      {"fraction", {}, "3/4", "three quarters"},
      {"fraction", {}, "2/3", "two thirds"},
      {"fraction", {}, "1/3", "one third"},
      {"fraction", {}, "1 1/2", "one and one half"},
      {"fraction", {}, "2+3/4", "two and three quarters"},
      {"fraction", {}, "1/0", "1/0"},
      {"fraction", {}, "1/2/3", "1/2/3"},
      {"emphasis", {}, " x ", " x "},
      {" CARDINAL ", {}, " 7 ", "seven"},
  };
  // EXPECT_EQ keeps going after a mismatch, and the streamed type and content tell which row
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.interpretAs, c.format), c.expected)
        << c.interpretAs << " / " << c.content;
}

// Decimals keep their point, and a token with nothing to read keeps its
// written text instead of vanishing from the spoken output.
TEST(SayAsInterpreterTest, NeverDropsWhatItCannotRead) {
  // The zero in "1,234.05" and the minus of "-0.25" are the parts most easily lost when a decimal
  // is read through integers. Blank content is trimmed to nothing, so that row expects an empty
  // string.
  const std::vector<Case> cases = {
      {"cardinal", {}, "3.5", "three point five"},
      {"number", {}, "-0.25", "minus zero point two five"},
      {"cardinal", {}, "1,234.05", "one thousand two hundred thirty-four point zero five"},
      {"cardinal", {}, "1.2.3", "1.2.3"},
      {"digits", {}, "a-b", "a-b"},
      {"digits", {}, "  ", ""},
      {"telephone", {}, "call me", "call me"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.interpretAs, c.format), c.expected)
        << c.interpretAs << " / " << c.content;
}

TEST(SayAsInterpreterTest, ExtremeIntegersSpellWithoutDigits) {
  EXPECT_EQ(SayAsInterpreter::cardinalWords(1000000), "one million");
  EXPECT_EQ(SayAsInterpreter::cardinalWords(-5), "minus five");
  // The smallest int64_t has no positive counterpart, so negating it would overflow; the check
  // asks just for some wording.
  EXPECT_FALSE(SayAsInterpreter::cardinalWords(INT64_MIN).empty());
  // One below the smallest int64_t: parseInteger() refuses it and the digits come back as written.
  EXPECT_EQ(SayAsInterpreter::interpret("-9223372036854775809", "cardinal"), "-9223372036854775809");
}

TEST(SayAsInterpreterTest, FormatsConcurrently) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector is not reallocated and each thread writes its
  // own element without a lock.
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&results, t] {
      // The first pass builds the thread's own formatter and the later ones reuse it.
      for (int i = 0; i < 200; ++i) results[static_cast<size_t>(t)] = SayAsInterpreter::interpret("1984", "year");
    });
  // Joining comes before the results are read, as it orders the writes ahead of the checks;
  // destroying a thread that is still joinable would end the process.
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, "nineteen eighty-four");
}

}  // namespace
}  // namespace voxlet::tts
