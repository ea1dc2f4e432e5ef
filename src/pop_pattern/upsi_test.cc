/*
 * Pins the identifier's checksums, text form and gap schedule to worked values, mainly 0x12345678,
 * then checks general rules over many values. Those rules are that text round-trips, that one
 * wrong symbol is detected, and that schedules stay within their limits without repeating a
 * window. The generators with fixed seeds make the bulk tests repeatable; the test of
 * `UPSI::random` draws different values on each run.
 */
#include "src/pop_pattern/upsi.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace corvel::pop {
namespace {

// The span only points into the string, so the string must outlive it; a temporary may be passed
// only within a single expression.
std::span<const std::uint8_t> ascii(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(UPSICodec, CrcCheckValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(UPSICodec::crc8(ascii(digits)), 0xF4);
  EXPECT_EQ(UPSICodec::crc16(ascii(digits)), 0x29B1);
  // With no input the result is the starting register, which tells the two initial values apart.
  EXPECT_EQ(UPSICodec::crc8({}), 0x00);
  EXPECT_EQ(UPSICodec::crc16({}), 0xFFFF);
  EXPECT_EQ(UPSICodec::crc8(UPSICodec::bytes(0x12345678)), 0x1C);
  EXPECT_EQ(UPSICodec::crc16(UPSICodec::bytes(0x12345678)), 0x30EC);
  EXPECT_EQ(UPSICodec::bytes(0x12345678), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
}

TEST(UPSI, TextOfWorkedExamples) {
  EXPECT_EQ(UPSI(0x12345678).text(), "28T5-CY0W");
  EXPECT_EQ(UPSI(0).text(), "0000-0000");
  // The CRC-8 here is 0xDE. Six symbols take 30 of the value's one bits; the last two ones and the
  // CRC's eight bits form 11110 11110, hence "YY".
  EXPECT_EQ(UPSI(0xFFFFFFFF).text(), "ZZZZ-ZZYY");
}

TEST(UPSI, ParsingAcceptsTheForgivingFormsAndRejectsTheRest) {
  struct Case {
    std::string text;
    // Absent when the text must be refused.
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"28T5-CY0W", 0x12345678},
      {"28t5-cy0w", 0x12345678},
      {"28T5CY0W", 0x12345678},
      {"  28T5 - CY0W  ", 0x12345678},
      {"--28T5--CY0W-", 0x12345678},
      {"28T5-CYOW", 0x12345678},   // letter O for zero
      {"0000-0000", 0},
      {"oooo-oooo", 0},
      {"ZZZZ-ZZYY", 0xFFFFFFFF},
      {"28T5-CY0", std::nullopt},     // seven characters
      {"28T5-CY0W0", std::nullopt},   // nine characters
      {"28T5-CY0WZZZZZZZZZZZZZZZZ", std::nullopt},
      {"28T5-CYUW", std::nullopt},    // U is not in the alphabet
      {"28T5_CY0W", std::nullopt},
      {"28T5\tCY0W", std::nullopt},
      {"28T5-CY0\xC3\xA9", std::nullopt},
      {"", std::nullopt},
      {"28T5-CY0X", std::nullopt},    // CRC-8 mismatch
  };
  for (const auto& c : cases) {
    const auto u = UPSI::fromText(c.text);
    if (c.value) {
      ASSERT_TRUE(u) << c.text;
      EXPECT_EQ(u->value, *c.value) << c.text;
    } else {
      EXPECT_FALSE(u) << c.text;
    }
  }
  // I and L read as the digit one.
  const std::string withOne = UPSI(0x01111111).text();
  std::string lettered = withOne;
  for (char& ch : lettered) {
    if (ch == '1') ch = 'L';
  }
  if (lettered != withOne) {
    ASSERT_TRUE(UPSI::fromText(lettered));
    EXPECT_EQ(UPSI::fromText(lettered)->value, 0x01111111u);
  }
}

// One symbol covers five adjacent bits of the 40, and a CRC-8 detects every error burst of up to
// eight bits. So all 31 wrong symbols at each of the eight positions must fail, not just most of
// them.
TEST(UPSI, EverySingleCharacterChangeFailsTheCheck) {
  const std::string good = "28T5-CY0W";
  const auto& abc = UPSICodec::alphabet();
  for (std::size_t pos = 0; pos < good.size(); ++pos) {
    if (good[pos] == '-') continue;
    for (char c : abc) {
      if (c == good[pos]) continue;
      std::string bad = good;
      bad[pos] = c;
      EXPECT_FALSE(UPSI::fromText(bad)) << bad;
    }
  }
}

TEST(UPSI, TextRoundTripsForManyValues) {
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    const UPSI u(static_cast<std::uint32_t>(rng()));
    const auto back = UPSI::fromText(u.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, u);
  }
}

TEST(UPSICodec, ScheduleOfWorkedExampleStartsWithItsLabel) {
  const auto gaps = UPSICodec::gaps(0x12345678);
  ASSERT_TRUE(gaps);
  // Nibbles 1 to 8 give 220 to 360. The CRC-16 is 0x30EC, whose nibbles 3, 0, 14 and 12 give 260,
  // 200, 480 and 440.
  const std::vector<int> label = {220, 240, 260, 280, 300, 320, 340, 360, 260, 200, 480, 440};
  ASSERT_GE(gaps->size(), label.size());
  EXPECT_EQ(std::vector<int>(gaps->begin(), gaps->begin() + 12), label);
  const auto times = UPSI(0x12345678).popTimes();
  ASSERT_TRUE(times);
  EXPECT_EQ((*times)[0], 0.0);
  EXPECT_DOUBLE_EQ((*times)[1], 0.22);
  EXPECT_DOUBLE_EQ((*times)[2], 0.46);
  EXPECT_DOUBLE_EQ((*times)[3], 0.72);
  EXPECT_EQ(times->size(), gaps->size() + 1);
}

TEST(UPSICodec, ValuesWhoseLabelRepeatsAWindowHaveNoSchedule) {
  EXPECT_FALSE(UPSICodec::gaps(0));
  EXPECT_FALSE(UPSI(0).popTimes());
  EXPECT_FALSE(UPSICodec::gaps(0xFFFFFFFF));
  // Valid text does not imply a schedule: the CRC-8 of four zero bytes is zero, so this parses,
  // yet its label repeats a window.
  ASSERT_TRUE(UPSI::fromText("0000-0000"));
  EXPECT_FALSE(UPSI::fromText("0000-0000")->popTimes());
}

// A failed ASSERT leaves only this helper, so the calling test goes on to its next check.
void expectValidSchedule(std::uint32_t value, const std::vector<int>& gaps) {
  long total = 0;
  std::set<std::array<int, 4>> windows;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const int g = gaps[i];
    ASSERT_TRUE(g >= 200 && g <= 500 && g % 10 == 0) << value << " gap " << g;
    if (i < 12) {
      // Label gaps move in steps of 20 ms, filler gaps in steps of 10.
      ASSERT_EQ(g % 20, 0);
    }
    total += g;
    if (i + 4 <= gaps.size()) {
      ASSERT_TRUE(windows.insert({gaps[i], gaps[i + 1], gaps[i + 2], gaps[i + 3]}).second)
          << "window repeats in schedule of " << value;
    }
  }
  EXPECT_LE(total, 60000);
  EXPECT_GE(total, 30000);
  // A schedule longer than 59500 ms needs more than 119 gaps, since none exceeds 500 ms.
  EXPECT_GE(gaps.size(), 120u);
}

TEST(UPSICodec, SchedulesStayWithinLimitsAndNeverRepeatAWindow) {
  std::mt19937 rng(99);
  int withSchedule = 0;
  for (int i = 0; i < 300; ++i) {
    const auto v = static_cast<std::uint32_t>(rng());
    const auto g = UPSICodec::gaps(v);
    if (!g) continue;
    ++withSchedule;
    expectValidSchedule(v, *g);
    // A full schedule ends less than one gap short of a minute.
    long total = 0;
    for (int x : *g) total += x;
    // Filling stops when the next draw, at most 500 ms, would pass 60000.
    EXPECT_GT(total, 60000 - 500);
  }
  // Values without a schedule are skipped above, so this makes sure that enough were really
  // checked.
  EXPECT_GT(withSchedule, 250);
}

TEST(UPSI, RandomAlwaysHasPopTimes) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 50; ++i) {
    const UPSI u = UPSI::random();
    const auto times = u.popTimes();
    ASSERT_TRUE(times);
    EXPECT_EQ(times->front(), 0.0);
    EXPECT_LE(times->back(), 60.0);
    seen.insert(u.value);
  }
  // Leaves room for a few chance duplicates among the 50 draws.
  EXPECT_GT(seen.size(), 45u);
}

}  // namespace
}  // namespace corvel::pop
