// One table of cases per inverse normalization rule family.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/itn/en/date.h"
#include "voxlet/itn/itn/en/decimal.h"
#include "voxlet/itn/itn/en/electronic.h"
#include "voxlet/itn/itn/en/fraction.h"
#include "voxlet/itn/itn/en/measure.h"
#include "voxlet/itn/itn/en/money.h"
#include "voxlet/itn/itn/en/ordinal.h"
#include "voxlet/itn/itn/en/telephone.h"
#include "voxlet/itn/itn/en/time.h"
#include "voxlet/itn/itn/en/whitelist.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en {
namespace {

using Rule = std::optional<std::string> (*)(std::string_view);

struct Case {
  const char* in;
  std::optional<std::string> out;  // nullopt: the rule does not take it
};

void check(Rule rule, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(rule(c.in), c.out) << "input: \"" << c.in << "\"";
  }
}

const std::nullopt_t no = std::nullopt;

std::optional<std::string> ordinary(std::string_view s) {
  return cardinal::parse_with_reading(s, &cardinal::words_to_number);
}
std::optional<std::string> aviation(std::string_view s) {
  return cardinal::parse_with_reading(s, &cardinal::words_to_number_aviation);
}

TEST(ItnCardinal, OrdinaryReading) {
  check(&ordinary, {
      {"one hundred and five", "105"}, {"a hundred", "100"}, {"and", no}, {"a", no},
      {"oh", no}, {"oh seven", "7"}, {"one oh one", "101"}, {"zero", "zero"},
      {"minus zero", "-0"}, {"negative twenty", "-20"}, {"minus", no},
      {"nineteen hundred eighty four", "1984"}, {"nineteen eighty four", no},
      {"Twelve", "Twelve"}, {"TWELVE", "TWELVE"}, {"twelve", "12"}, {"Twelve thirty", no},
      {"fifteen hundred", "1500"}, {"five hundred", "500"}, {"seven forty seven", no},
      {"one million two hundred thousand", "1200000"}, {"two lakh", "200000"},
      {"  Twenty   Three ", "23"}, {"twenty apples", no}, {"", no},
      {"one sextillion", "1000000000000000000000"},
  });
}

// A number is read the way English says one; two numbers side by side, or
// words around one, are never folded into it.
TEST(ItnCardinal, ReadsOneNumberAndNothingElse) {
  check(&ordinary, {
      {"two hundred and fifty four", "254"}, {"a hundred and one", "101"},
      {"one thousand and five", "1005"}, {"two million and fifty", "2000050"},
      {"a thousand", "1000"}, {"a million two hundred thousand", "1200000"},
      {"hundred thousand", "100000"}, {"fifteen hundred thousand", "1500000"},
      {"twenty five hundred", "2500"}, {"nineteen hundred oh five", "1905"},
      {"one hundred forty seven thousand four hundred fifty one", "147451"},
      {"one crore twenty lakh", "12000000"},
      // Sums of neighbours and swallowed words.
      {"one and two", no}, {"one and only", no}, {"one a day", no}, {"twenty twenty", no},
      {"ninety nine ninety nine", no}, {"one twenty three", no}, {"twenty zero", no},
      {"one hundred and two hundred", no}, {"five and", no}, {"and five", no},
      {"one a hundred", no}, {"a a hundred", no}, {"one hundred and", no},
      // Scales fall from left to right.
      {"one thousand million", no}, {"thousand million", no}, {"one million one million", no},
      {"two thousand fifteen hundred", no}, {"one hundred hundred", no},
  });
}

TEST(ItnCardinal, AviationReading) {
  check(&aviation, {
      {"seven forty seven", "747"}, {"one twenty three", "123"}, {"twenty twenty", "2020"},
      {"twelve thirty", "1230"}, {"zero twenty", "20"}, {"nineteen eighty four", "1984"},
      {"two hundred", "200"}, {"twenty three", "23"}, {"seven apples", no},
  });
}

// 128-bit values: long digit strings and long scale chains give no reading
// instead of wrapping round.
TEST(ItnCardinal, OverflowGivesNoReading) {
  auto repeat = [](const std::string& w, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + w;
    return s;
  };
  EXPECT_EQ(cardinal::words_to_number(repeat("one", 40)), std::nullopt);
  EXPECT_EQ(text::to_string_i128(*cardinal::words_to_number(repeat("one", 38))), std::string(38, '1'));
  EXPECT_EQ(cardinal::words_to_number(repeat("zero", 40)), static_cast<__int128>(0));
  // Chains of scale words are no number at all; the largest number said
  // properly fits.
  EXPECT_EQ(cardinal::words_to_number(repeat("hundred", 20)), std::nullopt);
  EXPECT_EQ(cardinal::words_to_number(repeat("hundred", 17) + " sextillion"), std::nullopt);
  EXPECT_EQ(ordinary("ninety nine hundred ninety nine sextillion nine hundred ninety nine quintillion"),
            "9999999" + std::string(18, '0'));
  EXPECT_EQ(cardinal::words_to_number_aviation(repeat("ninety nine", 20)), std::nullopt);
  EXPECT_EQ(ordinary(repeat("one", 40)), std::nullopt);
  EXPECT_EQ(ordinary("minus " + repeat("hundred", 20)), std::nullopt);
}

TEST(ItnOrdinal, Table) {
  check(&ordinal::parse, {
      {"second", "2nd"}, {"first", "1st"}, {"third", "3rd"}, {"twelfth", "12th"},
      {"zeroth", "0th"}, {"eleventh", "11th"}, {"hundredth", "100th"},
      {"twenty first", "21st"}, {"one hundred and first", "101st"},
      {"one hundred twelfth", "112th"}, {"twenty twelfth", no}, {"five hundredth", "500th"},
      {"one hundred thousandth", "100000th"}, {"Twenty Second", "22nd"}, {"twenty", no},
      {"", no},
  });
}

TEST(ItnDecimal, Table) {
  check(&decimal::parse, {
      {"three point one four", "3.14"}, {"point five", ".5"},
      {"minus zero point two five", "-0.25"}, {"one hundred twenty three point four", "123.4"},
      {"one point five million", "1.5 million"}, {"five million", "5 million"},
      {"Five Million", "5 Million"}, {"twenty five point", no}, {"point", no},
      {"three point twenty five", "3.25"}, {"point five million", ".5 million"},
      {"three point one four one five nine", "3.14159"}, {"point o five", ".05"},
      {"two point fifty", "2.50"}, {"one point fifteen", "1.15"}, {"one point hundred", no},
      {"three point apples", no},
  });
}

TEST(ItnFraction, Table) {
  check(&fraction::parse, {
      {"one half", "1/2"}, {"three quarters", "3/4"}, {"two thirds", "2/3"},
      {"five hundredths", "5/100"}, {"one third", "1/3"}, {"two third", no},
      {"one hundredth", no}, {"one hundredths", "1/100"}, {"a half", no},
      {"zero halves", no}, {"two halves", "2/2"}, {"one second", no}, {"half", no},
  });
}

// A whole number and a fraction keep the whole part.
TEST(ItnFraction, MixedNumbers) {
  check(&fraction::parse, {
      {"one and a half", "1 1/2"}, {"two and three quarters", "2 3/4"},
      {"one and one third", "1 1/3"}, {"ten and a quarter", "10 1/4"},
      {"one hundred and one halves", "101/2"}, {"one and a halves", no},
      {"one and three halves", no}, {"and a half", no},
  });
}

TEST(ItnWhitelist, Table) {
  check(&whitelist::parse, {
      {"Saint Louis", "St. Louis"}, {"SAINT Louis", "St. Louis"}, {"cat five e", "CAT5e"},
      {"a cat five e cable", no}, {"dr.", no}, {"R T X", "RTX"},
      {"For example this", "E.g. this"}, {"see Doctor Who", "see Dr. Who"},
  });
}

// A title is written short only before a name, and "misses" only where it
// is no verb.
TEST(ItnWhitelist, TitlesStandBeforeNames) {
  check(&whitelist::parse, {
      {"SAINT", no}, {"doctor", no}, {"ask the misses", no}, {"Doctor appointments", no},
      {"the doctor I saw", no}, {"call the doctor.", no},
      {"she misses him", no}, {"she misses London", no}, {"he misses Paris, Texas", no},
      {"Misses Smith called", "Mrs. Smith called"}, {"misses Smith called", "mrs. Smith called"},
      {"We met Misses Robinson", "We met Mrs. Robinson"},
      {"Hi. misses Smith is here", "Hi. mrs. Smith is here"},
      {"ask Mister Rogers", "ask Mr. Rogers"}, {"the doctor and Doctor Jones", "the doctor and Dr. Jones"},
      {"Doctor Smith, please", "Dr. Smith, please"},
  });
}

// In a sentence a phrase is read only as itself: the span must be the phrase.
TEST(ItnWhitelist, PhraseInItsSentence) {
  using whitelist::Around;
  EXPECT_EQ(whitelist::parse_phrase("Doctor", Around{"Smith", false}), "Dr.");
  EXPECT_EQ(whitelist::parse_phrase("doctor", Around{"smith", false}), std::nullopt);
  EXPECT_EQ(whitelist::parse_phrase("doctor", Around{"", false}), std::nullopt);
  EXPECT_EQ(whitelist::parse_phrase("misses", Around{"London", false}), std::nullopt);
  EXPECT_EQ(whitelist::parse_phrase("misses", Around{"Smith", true}), "mrs.");
  EXPECT_EQ(whitelist::parse_phrase("Misses", Around{"Smith", false}), "Mrs.");
  EXPECT_EQ(whitelist::parse_phrase("For example", Around{}), "E.g.");
  EXPECT_EQ(whitelist::parse_phrase("r t x", Around{}), "RTX");
  EXPECT_EQ(whitelist::parse_phrase("I paid to Doctor", Around{"Smith", false}), std::nullopt);
  EXPECT_EQ(whitelist::parse_phrase("Doctor Smith", Around{}), std::nullopt);
}

// Phrases match whole words only: "misses" inside other words, "doctor"
// inside "doctorate" and the like are words of their own.
TEST(ItnWhitelist, MatchesWholeWordsOnly) {
  check(&whitelist::parse, {
      {"Misses Lee", "Mrs. Lee"}, {"doctorate", no}, {"Doctorate Smith", no},
      {"the doctorate of Doctor Lee", "the doctorate of Dr. Lee"},
      {"amisses Lee", no}, {"saints Lee", no}, {"mistering Lee", no}, {"Doctor Lee,", "Dr. Lee,"},
  });
}

// Positions found in the lower-cased copy land on the same characters of the
// original even when lower-casing changes byte lengths (İ is 2 bytes, its lower
// case 3; the Kelvin sign is 3 bytes, k is 1; ẞ is 3 bytes, ß is 2).
TEST(ItnWhitelist, ReplacesAtTheRightPlaceAfterLengthChangingCapitals) {
  check(&whitelist::parse, {
      {"İİİ doctor Xu", "İİİ dr. Xu"},
      {"\u212A\u212A\u212A saint Yves", "\u212A\u212A\u212A st. Yves"},
      {"\u1E9E\u1E9E doctor Öz", "\u1E9E\u1E9E dr. Öz"},
      {"İstanbul Saint İsa", "İstanbul St. İsa"},
  });
  for (const char* s : {"İİİİİİ. misses İİ", "\u212A Misses \u212Aim", "ẞ doctor ẞẞ saint Ẽva"}) {
    auto r = whitelist::parse(s);
    ASSERT_TRUE(r) << s;
    EXPECT_TRUE(text::is_valid_utf8(*r)) << s;
  }
}

TEST(ItnPunctuation, Table) {
  check(&punctuation::parse, {
      {"period", "."}, {"full stop", no}, {"Question Mark", "?"}, {"  dot ", "."},
      {"at sign", "@"}, {"ellipsis", "..."}, {"back slash", "\\"}, {"hello", no},
  });
}

TEST(ItnLetterCodes, Table) {
  check(&word::parse, {
      {"F sixteen", "F16"}, {"a b c five", "abc5"}, {"x five", "x5"}, {"x five six", no},
      {".", no}, {"twenty three.", "23 ."}, {"zero.", "zero ."}, {"hello.", no},
  });
}

TEST(ItnMoney, Table) {
  check(&money::parse, {
      {"one dollars", no}, {"one dollar", "$1"}, {"One Dollar", "$1"},
      {"five yen", no}, {"twenty won", no}, {"ten yuan", no},
      {"five million won", "₩5 million"}, {"three billion yen", "¥3 billion"},
      {"ten trillion yuan", "10 trillion yuan"}, {"two point five million yuan", "2.5 million yuan"},
      {"one point five million won", no}, {"one point five billion dollars", "$1.5 billion"},
      {"two million dollars", "$2 million"}, {"Two Million Dollars", "$2 Million"},
      {"two dollars and five cents", "$2.05"}, {"one dollar and one cent", "$1.01"},
      {"two united states dollars and ten cents", "$2.10"}, {"five dollars fifty", "$5.50"},
      {"five dollars fifty cents", "$5.50"}, {"five dollars two hundred", no},
      {"five fifty dollars", "$550"}, {"fifteen hundred dollars", "$1500"},
      {"three point one four dollars", "$3.14"}, {"point five dollars", "$.5"},
      {"five point five zero dollars", "$5.50"}, {"one cent", "$0.01"},
      {"five cents", "$0.05"}, {"fifty cents", "$0.50"}, {"  twenty three dollars  ", "$23"},
      {"", no}, {"five dollar", "$5"}, {"nine ninety nine dollars", "$999"},
      {"twenty five hundred dollars", "$2500"},
      {"one thousand five hundred dollars", "$1500"},
      {"two million three hundred dollars", "$2000300"},
      // A hundred cents or more has no place after a point.
      {"a hundred twelve cents", no}, {"two dollars and one hundred cents", no},
      {"five dollars dollars", no}, {"point five million dollars", "$.5 million"},
      {"a million dollars", "$1 million"}, {"three point twenty five dollars", "$3.25"},
  });
}

TEST(ItnMeasure, Table) {
  check(&measure::parse, {
      {"five kilograms", "5 kg"}, {"Five Kilograms", "5 kg"}, {"one meter", "1 m"},
      {"three hundred kilowatts", "300 kW"}, {"five kilo watt hours", "5 kWh"},
      {"five point five kilograms", "5.5 kg"}, {"minus five degrees celsius", "-5 °C"},
      {"fifty percent", "50 %"}, {"two square feet", "2 sq ft"},
      {"two square miles", "2 sq mi"}, {"two square meters", "2 m²"},
      {"two cubic feet", "2 ft³"}, {"two cubic meters", "2 m³"},
      {"sixty miles per hour", "60 mph"}, {"minus five miles per hour", "-5 mph"},
      {"two kilograms force per square centimeter", "2 kgf/cm²"},
      {"five kilometers per hour", "5 km/h"}, {"ten meters per second", "10 m/s"},
      {"five per square meter", "5 /m²"}, {"twenty c c", "20 cc"},
      {"ten megabytes", "10 MB"}, {"five", no}, {"minus five", no}, {"meters", no},
      {"two square bananas", no},
  });
}

// Symbols are written as SI writes them, so none reads as another unit.
TEST(ItnMeasure, SymbolsAreUnambiguous) {
  check(&measure::parse, {
      {"ten megawatts", "10 MW"}, {"two gigawatts", "2 GW"}, {"five mega siemens", "5 MS"},
      {"two millivolts", "2 mV"}, {"twelve volts", "12 V"}, {"three gigabytes", "3 GB"},
      {"four kilobytes", "4 kB"}, {"four kilobits", "4 kb"}, {"eight bytes", "8 B"},
      {"five hundred megahertz", "500 MHz"}, {"sixty hertz", "60 Hz"},
      {"one gigabit per second", "1 Gbps"}, {"two giga watt hours", "2 GWh"},
      {"five milliliters", "5 ml"}, {"three millimeters", "3 mm"},
  });
}

TEST(ItnDate, Table) {
  check(&date::parse, {
      {"the first of january", "1 january"},
      {"the twenty first of march nineteen ninety nine", "21 march 1999"},
      {"the first of smarch", no}, {"The First of January", "1 January"},
      {"January fifth", "January 5"}, {"january thirty first", "january 31"},
      {"may fifth nineteen ninety", "may 5 1990"}, {"january thirty two", no},
      {"june twenty twenty", "june 2020"}, {"eighties", "80s"},
      {"nineteen eighties", "1980s"}, {"the eighties", no},
      {"twenty one twenties", "2120s"}, {"first quarter of twenty twenty", "Q1 2020"},
      {"five hundred b c", "500BC"}, {"nineteen eighty four a d", "1984AD"},
      {"forty four b c", "44BC"},
      {"three b c", "3BC"}, {"nineteen ninety nine", "1999"}, {"twenty fifteen", "2015"},
      {"nineteen oh five", "1905"}, {"two thousand", "2000"}, {"one thousand", "1000"},
      {"twenty twenty", no}, {"nineteen", no}, {"two thousand and five", "2005"},
      {"eighteen twelve", "1812"}, {"twenty twenty one", "2021"}, {"may five", "may 5"},
  });
}

TEST(ItnTime, Table) {
  check(&time::parse, {
      {"three thirty p m", "03:30 p.m."}, {"three thirty P M", "03:30 P.M."},
      {"three thirty", "03:30"}, {"quarter past three in the afternoon", "03:15 p.m."},
      {"half past seven in the morning", "07:30 a.m."}, {"quarter to one", "12:45"},
      {"ten to three", "02:50"}, {"five o'clock", "05:00"}, {"five oclock", "05:00"},
      {"five", no}, {"five p m", "05:00 p.m."}, {"twenty five p m", no},
      {"three p m e s t", "03:00 p.m. est"}, {"three p m GMT", "03:00 p.m. GMT"},
      {"ten thirty", no}, {"ten thirty p m", "10:30 p.m."}, {"nine fifteen", "09:15"},
      {"three oh five", "03:05"}, {"three oh fifteen", no}, {"nine forty five", "09:45"},
      {"five minutes to six", "05:55"}, {"twenty five to four", "03:35"},
      {"Meet me ten to three p m", "Meet me 02:50 p.m."}, {"ten oh five", "10:05"},
      {"ten five", no}, {"two three", no}, {"nine five p m", "09:05 p.m."},
      {"a quarter past three", "03:15"}, {"a quarter to one", "12:45"},
      {"seven Pm", "07:00 p.m."},
  });
}

// "X to Y" reads as a time only for a real count of minutes.
TEST(ItnTime, MinutesToNeedsARealMinuteCount) {
  check(&time::parse, {
      {"sixty to three", no}, {"seventy to three", no}, {"zero to three", no},
      {"minus ten to three", no}, {"fifty nine to three p m", "02:01 p.m."},
      {"one to three p m", "02:59 p.m."}, {"ten to zero", no}, {"quarter to zero", no},
  });
}

// Unmarked, "X to Y" is a time only as clocks are told: scores and ratios
// stay numbers.
TEST(ItnTime, ScoresAreNoTimes) {
  check(&time::parse, {
      {"three to one", no}, {"twenty one to fourteen", no}, {"fifty nine to three", no},
      {"ten to fifteen", no}, {"twenty five to four", "03:35"}, {"five to ten", "09:55"},
      {"three to one in the morning", "12:57 a.m."},
  });
}

// A zone or period typed after length-changing capitals is copied whole.
TEST(ItnTime, ZoneAndPeriodCopiedFromTheRightPlace) {
  auto r = time::parse("İİ three p m E S T");
  EXPECT_EQ(r, std::nullopt);  // "İİ three" is no hour
  EXPECT_EQ(time::parse("three P M E S T"), "03:00 P.M. EST");
  EXPECT_EQ(time::parse("three p m \u212A"), std::nullopt);
}

TEST(ItnTelephone, Table) {
  check(&telephone::parse, {
      {"five five five one two three four", "555-1234"}, {"nine one one", "911"},
      {"five five", no}, {"five five five double one two three four", "555-11234"},
      {"triple five", "555"}, {"one eight hundred five five five one two one two", no},
      {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
      {"plus forty four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
      {"plus four four", no}, {"five point five", no}, {"one, two", no},
      {"one nine two dot one six eight dot one dot one", "192.168.1.1"},
      {"two fifty five dot zero", "255.0"}, {"gamma dot delta", no},
      {"SSN is one two three four five six seven eight nine", "SSN is 123-45-6789"},
      {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
      {"my ssn is one two three four five six seven eight nine", "my ssn is 123-45-6789"},
      {"ssn one two three four five six seven eight", no},
      {"r t x forty ninety", "RTX 4090"}, {"g t x ten eighty", "GTX 1080"},
      {"u s b three", "USB 3"}, {"b twelve", "b 12"},
      {"nineteen twenty x ten eighty", "1920x1080"},
      {"five five five one two three four five six seven", "555-123-4567"},
  });
}

// The rule reads a text whole or not at all: no word is dropped, and
// ordinary words are never glued into a code.
TEST(ItnTelephone, NeverDropsOrGluesWords) {
  check(&telephone::parse, {
      {"call five five five one two three four", no}, {"in nineteen eighty four we", no},
      {"take one a day", no}, {"version one dot two beta", no}, {"meet the r t x forty ninety", no},
      {"ssn one two three four five six seven eight nine please", no},
      // Four to six digits are a number, not a telephone number.
      {"one two three four", no}, {"ninety nine ninety nine", no}, {"twenty twenty", no},
      {"five five five one two", no}, {"plus four four one two three four", "+44 123-4"},
  });
}

// The country code's digits are read once, not again as part of the number,
// and the code takes as many digits as the numbering plan gives it: +1 and +7
// one, +44 two, +353 three ("plus one five five five ..." is a number in the
// +1 plan, not in a "+15" that does not exist).
TEST(ItnTelephone, CountryCodeDigitsAreNotReadTwice) {
  check(&telephone::parse, {
      {"plus three three three three three three three", "+33 333-33"},
      {"plus one one one one one one one one one one one", "+1 111-111-1111"},
      {"plus forty four forty four", "+44 44"},
      {"plus one five five five one two three four five six seven", "+1 555-123-4567"},
      {"plus seven four nine five one two three four five six seven", "+7 495-123-4567"},
      {"plus three five three one two three four five six seven", "+353 123-4567"},
      {"plus four nine three zero one two three four five six seven", "+49 301-234567"},
  });
  for (const auto& [digits, length] : std::vector<std::pair<std::string, size_t>>{
           {"1", 1}, {"7", 1}, {"44", 2}, {"33", 2}, {"20", 2}, {"98", 2}, {"353", 3}, {"212", 3}, {"971", 3}})
    EXPECT_EQ(telephone::country_code_length(digits), length) << digits;
}

TEST(ItnElectronic, Table) {
  check(&electronic::parse, {
      {"alpha dot beta at gamma dot delta", "alpha.beta@gamma.delta"},
      {"Alpha at Gamma dot delta", "Alpha@Gamma.delta"},
      {"alpha underscore beta at gamma dot delta", "alpha_beta@gamma.delta"},
      {"meet me at noon", no}, {"gamma dot delta and more", "gamma.delta and more"},
      {"w w w dot gamma dot delta", "www.gamma.delta"},
      {"h t t p s colon slash slash gamma dot delta", "https://gamma.delta"},
      {"h t t p colon slash slash and more", "http://and more"},
      {"https colon slash slash w w w dot gamma dot delta", "https://www.gamma.delta"},
      {"Gamma dot DELTA", "Gamma.DELTA"}, {"X box dot delta", "xbox.delta"},
      {"one two three dot four", "123.4"}, {"o dot one", "o.1"},
      {"gamma dot delta slash about", "gamma.delta/about"},
      {"john seven at mail dot com", "john7@mail.com"},
  });
}

// An e-mail address or a domain needs a dotted domain of its own: a " dot "
// somewhere after a stop word, or a last label that is a plain word, is text.
// A user part holding a stop word is a phrase, not a name.
TEST(ItnElectronic, NeedsADottedDomain) {
  check(&electronic::parse, {
      {"meet me at noon and look at this dot product", no},
      {"look at this dot product", no},
      {"at the end dot com", no},
      {"this dot product", no},
      {"write to bob at example dot org", no},
      {"bob at example dot org", "bob@example.org"},
      {"mail bob at example dot org", no},
  });
}

}  // namespace
}  // namespace voxlet::itn::itn::en
