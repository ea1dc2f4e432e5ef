// The reader that checks what the grammars said: hand-written readings, right
// and wrong, in every language, and what it hears in them.
#include "voxlet/itn/fst/value_readback.h"

#include <gtest/gtest.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/icu_spellout_test_support.h"

namespace value_readback_test {

using voxlet::itn::fst::readback::heard_numbers;
using voxlet::itn::fst::readback::Leeway;
using voxlet::itn::fst::readback::says_written_values;
using voxlet::itn::fst::readback::WrittenRun;

// One row of the table below: `spoken` is read in `lang` against `runs`, and `right` is the
// verdict the reader must give. A row with `right` false is as binding as a true one, since a
// reader that accepts everything would otherwise pass.
struct Reading {
  const char* lang;
  // In written order and without separators. Leading zeros stay, as in {"09"}, {"00"}, and {"5",
  // true} is a five with a minus sign before it.
  std::vector<WrittenRun> runs;
  const char* spoken;
  bool right;
  // No leeway unless the row asks for it. The flags are positional: any_order, last_may_be_a_word,
  // scale_may_follow. "ten million dollars" for 10 stands in the table twice, right with the third
  // flag and wrong without it.
  Leeway leeway = {};
};

TEST(ValueReadback, TellsRightReadingsFromWrongOnesInEveryLanguage) {
  // Many right rows have a near miss beside them, such as "two hundred to thirty zero" for 200 and
  // 300. Other rows guard words that only look like numbers: "Acht" as a noun, "zwanglos" and
  // "Zweitwohnsitz" must add no value, and the "cent" of "pour cent" is not a hundred. In
  // "quatre-vingt mille" the runs 80 and 000 are one number split at its thousands mark.
  const std::vector<Reading> readings = {
      {"en", {{"1998"}}, "nineteen ninety eight", true},
      {"en", {{"1998"}}, "one thousand nine hundred ninety-eight", true},
      {"en", {{"1998"}}, "one nine nine eight", true},
      {"en", {{"1998"}}, "one thousand nine hundred ninety", false},
      {"en", {{"2002"}}, "two thousand two", true},
      {"en", {{"4021"}}, "four thousand twenty one", true},
      {"en", {{"4021"}}, "four zero two one", true},
      {"en", {{"4021"}}, "forty two one", false},
      {"en", {{"200"}, {"300"}}, "two hundred to three hundred dollars", true},
      {"en", {{"200"}, {"300"}}, "two hundred to thirty zero dollars", false},
      {"en", {{"5", true}}, "minus five degrees", true},
      {"en", {{"5", true}}, "five degrees", false},
      {"en", {{"09"}, {"00"}}, "nine o'clock", true},
      {"en", {{"3"}, {"05"}}, "three oh five", true},
      {"en", {{"3"}, {"14"}}, "three point one four", true},
      {"en", {{"10"}}, "ten million dollars", true, Leeway{false, false, true}},
      {"en", {{"10"}}, "ten million dollars", false},
      {"en", {{"3"}, {"4"}}, "three quarters", true, Leeway{false, true, false}},
      {"en", {{"21"}}, "twenty first", true},
      {"de", {{"1500"}}, "eintausendfünfhundert", true},
      {"de", {{"1500"}}, "fünfzehnhundert", true},
      {"de", {{"2021"}}, "zweitausendeinundzwanzig", true},
      {"de", {{"1"}}, "einen Euro", true},
      {"de", {{"3"}, {"10"}}, "am dritten Oktober", true, Leeway{true, false, false}},
      {"de", {{"1"}}, "einen November", true},
      {"de", {{"1"}}, "eine Acht", true},
      {"de", {{"1"}, {"94"}}, "einen zwanglos vierundneunzigsten Zweitwohnsitz", true},
      {"fr", {{"80"}, {"000"}}, "quatre-vingt mille", true},
      {"fr", {{"14"}, {"7"}, {"1789"}}, "quatorze juillet mille sept cent quatre-vingt-neuf", true, Leeway{true, false, false}},
      {"fr", {{"15"}}, "quinze pour cent", true},
      {"hi", {{"10"}}, "दसवीं", true},
      {"hi", {{"10"}}, "दस लाख करोड़ रुपये", true, Leeway{false, false, true}},
      {"zh", {{"1015"}}, "一千零一十五", true},
      {"zh", {{"110"}}, "一百一十", true},
      {"zh", {{"10"}}, "十", true},
      {"de", {{"1500"}}, "eintausendfünf", false},
      {"fr", {{"98"}}, "quatre-vingt-dix-huit", true},
      {"fr", {{"20"}, {"30"}}, "vingt à trente euros", true},
      {"fr", {{"20"}, {"30"}}, "vingt à trois euros", false},
      {"es", {{"200"}, {"300"}}, "doscientos a trescientos euros", true},
      {"es", {{"101"}}, "ciento uno", true},
      {"es", {{"2101"}}, "dos mil ciento uno", true},
      {"hi", {{"200"}, {"300"}}, "दो सौ से तीन सौ रुपये", true},
      {"hi", {{"15"}}, "पंद्रह", true},
      {"hi", {{"200000"}}, "दो लाख", true},
      {"zh", {{"200"}, {"300"}}, "二百到三百元", true},
      {"zh", {{"200"}, {"300"}}, "二百到三十零元", false},
      {"zh", {{"2000"}, {"3000"}}, "两千到三百零元", false},
      {"zh", {{"2005"}}, "二千零五", true},
      {"zh", {{"2020"}}, "二〇二〇年", true},
      {"zh", {{"3", true}}, "零下三摄氏度", true},
      {"zh", {{"3", true}}, "三摄氏度", false},
      {"ja", {{"5"}, {"20"}}, "五月二十日", true, Leeway{true, false, false}},
      {"ja", {{"5", true}, {"3"}}, "マイナス五から三度", true},
      {"ja", {{"5", true}, {"3"}}, "五から三度", false},
      {"ja", {{"12000"}}, "一万二千", true},
  };
  for (const Reading& r : readings) {
    std::string heard;
    // Gathered only for the failure message; the verdict below does not depend on it.
    for (long long v : heard_numbers(r.lang, r.spoken)) heard += std::to_string(v) + " ";
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(says_written_values(r.lang, r.runs, r.spoken, r.leeway), r.right)
        << r.lang << " \"" << r.spoken << "\" heard as [" << heard << "]";
  }
}


// English readings the grammar gives and the reader must hear as right, and
// the same readings one value off, which it must not: shares said with the
// ordinal's plural ("seven twenty-sixths"), dates in any order, house
// numbers said as a digit and a pair, decades, and a unit of time after
// "per". Values are drawn from a seed; the number words and month names are
// ICU's, and the plural of decades is English's own rule, written here.
TEST(ValueReadback, EnglishSharesDatesHouseNumbersAndDecadesAreHeardAsWritten) {
  using voxlet::itn::testing::icuSpellout;
  // Number words with their hyphens turned into spaces, so 98 comes out as "ninety eight". `set`
  // names an ICU rule set, here the ordinals.
  const auto said = [](long v, const char* set = nullptr) {
    std::string s = icuSpellout("en", v, set);
    for (char& c : s)
      if (c == '-') c = ' ';
    return s;
  };
  // ICU calls do nothing when handed a failed status, so it has to start as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale("en"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  int32_t month_count = 0;
  // The array belongs to `symbols`, which must outlive every use of it in the loop.
  const icu::UnicodeString* months =
      symbols.getMonths(month_count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  // The loop reads indexes 0 to 11, so a shorter array has to stop the test here.
  ASSERT_GE(month_count, 12);
  // The seed makes a run repeatable with one standard library; uniform_int_distribution may map
  // the same bits differently in another. All draws share this generator, so adding one shifts
  // every value after it.
  std::mt19937 rng(9696);
  const auto draw = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const Leeway share{true, true, false}, date{true, false, false};
  int checked = 0;
  for (int i = 0; i < 40; ++i) {
    // Starting at 3 keeps out halves, which English does not say with the ordinal.
    const int n = draw(1, 9), d = draw(3, 99);
    const std::string num = std::to_string(n), den = std::to_string(d);
    // 7/26 is said "seven twenty sixths". The "s" is added for a numerator of one as well.
    EXPECT_TRUE(says_written_values("en", {{num}, {den}}, said(n) + " " + said(d, "%spellout-ordinal") + "s", share))
        << n << "/" << d;
    // The leeway for a denominator with its own word must not excuse an ordinal that names another
    // number, such as "twenty sevenths" for 26.
    EXPECT_FALSE(says_written_values("en", {{num}, {den}}, said(n) + " " + said(d + 1, "%spellout-ordinal") + "s", share))
        << n << "/" << d << " said as " << d + 1;

    // Stopping at day 28 keeps each drawn date valid in every month.
    const int month = draw(1, 12), day = draw(1, 28), year = draw(1901, 2099);
    std::string name;
    // toLower changes the string in place, hence the copy of the const entry; toUTF8String
    // appends, so `name` has to be empty before it.
    icu::UnicodeString(months[month - 1]).toLower(icu::Locale("en")).toUTF8String(name);
    // Written day, month, year but said month, day, year, which is why the checks need any_order.
    const std::vector<WrittenRun> written{{std::to_string(day)}, {std::to_string(month)}, {std::to_string(year)}};
    EXPECT_TRUE(says_written_values("en", written, name + " " + said(day, "%spellout-ordinal") + " " + said(year), date))
        << day << "." << month << "." << year;
    EXPECT_FALSE(says_written_values("en", written, name + " " + said(day, "%spellout-ordinal") + " " + said(year + 1), date))
        << day << "." << month << "." << year << " said with " << year + 1;

    int house = 0;
    // Draws again when the last two digits are below 10: 405 said as a digit and a pair would be
    // "four five", with its zero lost.
    do house = draw(101, 999); while (house % 100 < 10);
    const std::string h = std::to_string(house);
    // 342 is said "three forty two", and the check below says "three forty three".
    EXPECT_TRUE(says_written_values("en", {{h}}, said(house / 100) + " " + said(house % 100) + " Main Street", {}))
        << house;
    EXPECT_FALSE(says_written_values("en", {{h}}, said(house / 100) + " " + said(house % 100 + 1) + " Main Street", {}))
        << house << " said one more";

    const int decade = draw(1, 9) * 10, century = draw(15, 20);
    std::string tens = said(decade);
    // "ninety" becomes "nineties", while "ten" only takes an "s". 1990 is then said "nineteen
    // nineties".
    tens = tens.back() == 'y' ? tens.substr(0, tens.size() - 1) + "ies" : tens + "s";
    EXPECT_TRUE(says_written_values("en", {{std::to_string(century * 100 + decade)}}, said(century) + " " + tens, {}))
        << century * 100 + decade << "s";

    const int speed = draw(2, 999);
    // "second" is also the ordinal of 2, and must not be heard as a further number here.
    EXPECT_TRUE(says_written_values("en", {{std::to_string(speed)}}, said(speed) + " meters per second", {})) << speed;
    checked += 9;
  }
  std::cout << "[reader, en] " << checked << " readings checked\n";
}


// French readings the grammar gives: ordinals past sixty and after "et"
// ("quatre-vingt-onzième", "vingt et unième"), cents after "et" ("dollars
// et huit cents", "et un cent") beside hundreds ("deux cents"), and a share
// whose whole tens and numerator of one are said as one number ("vingt et
// un cinquième" for "20 1/5"). Each also one value off, which must be
// heard as wrong. Values from a seed, words from ICU.
TEST(ValueReadback, FrenchOrdinalsCentsAndSharesAreHeardAsWritten) {
  using voxlet::itn::testing::icuSpellout;
  std::mt19937 rng(9697);
  const auto draw = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const Leeway share{true, true, false};
  int checked = 0;
  for (int i = 0; i < 40; ++i) {
    const int place = draw(21, 99);
    const std::string o = icuSpellout("fr", place, "%spellout-ordinal-masculine");
    EXPECT_TRUE(says_written_values("fr", {{std::to_string(place)}}, o + " place", {})) << place << ": " << o;
    // Here the written number moves by one and the reading stays: 99 said against a written 100.
    EXPECT_FALSE(says_written_values("fr", {{std::to_string(place + 1)}}, o + " place", {})) << place + 1 << ": " << o;

    const int whole = draw(2, 9999), cents = draw(1, 99);
    // One cent needs the singular, which adding " cents" to the number word would not give.
    const std::string coins = cents == 1 ? "un cent" : icuSpellout("fr", cents) + " cents";
    const std::string said = icuSpellout("fr", whole) + " dollars et " + coins;
    // Two digits, because the place carries the value: eight cents is "08", not "8". The run is
    // marked as a fraction in the checks below.
    const std::string written = (cents < 10 ? "0" : "") + std::to_string(cents);
    EXPECT_TRUE(says_written_values("fr", {{std::to_string(whole)}, {written, false, true}}, said, {})) << said;
    EXPECT_FALSE(says_written_values("fr", {{std::to_string(whole + 1)}, {written, false, true}}, said, {})) << said;

    // 20 1/5 has the runs 20, 1 and 5, but its first two are said together as 21, "vingt et un".
    // The reader has to find 20 + 1 in that one number.
    const int tens = draw(2, 9) * 10, parts = draw(3, 9);
    const std::string mixed = icuSpellout("fr", tens + 1) + " " + icuSpellout("fr", parts, "%spellout-ordinal-masculine");
    EXPECT_TRUE(says_written_values("fr", {{std::to_string(tens)}, {"1"}, {std::to_string(parts)}}, mixed, share))
        << tens << " 1/" << parts << ": " << mixed;
    // With a written numerator of 2 the sum would be 22, so the 21 that is said must not pass,
    // even with the leeway for shares.
    EXPECT_FALSE(says_written_values("fr", {{std::to_string(tens)}, {"2"}, {std::to_string(parts)}}, mixed, share))
        << tens << " 2/" << parts << ": " << mixed;
    // Counts the six checks of a round by hand, whether or not they pass, so it has to change
    // along with them.
    checked += 6;
  }
  std::cout << "[reader, fr] " << checked << " readings checked\n";
}

}  // namespace value_readback_test
