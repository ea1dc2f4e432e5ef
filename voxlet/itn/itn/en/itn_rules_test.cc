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
      {"nineteen hundred eighty four", "1984"}, {"nineteen eighty four", "103"},
      {"Twelve", "Twelve"}, {"TWELVE", "TWELVE"}, {"twelve", "12"}, {"Twelve thirty", "42"},
      {"fifteen hundred", "1500"}, {"five hundred", "500"}, {"seven forty seven", "54"},
      {"one million two hundred thousand", "1200000"}, {"two lakh", "200000"},
      {"  Twenty   Three ", "23"}, {"twenty apples", no}, {"", no},
      {"one sextillion", "1000000000000000000000"},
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
  // Each "hundred" multiplies what was read so far by 100.
  EXPECT_EQ(text::to_string_i128(*cardinal::words_to_number(repeat("hundred", 19))),
            "1" + std::string(38, '0'));
  EXPECT_EQ(cardinal::words_to_number(repeat("hundred", 20)), std::nullopt);
  EXPECT_EQ(cardinal::words_to_number(repeat("hundred", 17) + " sextillion"), std::nullopt);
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
      {"three point twenty five", "3.205"},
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

TEST(ItnWhitelist, Table) {
  check(&whitelist::parse, {
      {"Saint Louis", "St. Louis"}, {"SAINT", "St."}, {"cat five e", "CAT5e"},
      {"a cat five e cable", no}, {"ask the misses", "ask the mrs."}, {"dr.", no},
      {"R T X", "RTX"}, {"Doctor appointments", "Dr. appointments"},
      {"For example this", "E.g. this"}, {"see doctor who", "see dr. who"},
  });
}

// Phrases match whole words only: "misses" inside other words, "doctor"
// inside "doctorate" and the like are words of their own.
TEST(ItnWhitelist, MatchesWholeWordsOnly) {
  check(&whitelist::parse, {
      {"misses", "mrs."}, {"doctorate", no}, {"the doctorate of a doctor", "the doctorate of a dr."},
      {"amisses", no}, {"saints", no}, {"mistering", no}, {"doctor,", "dr.,"},
  });
}

// Positions found in the lower-cased copy land on the same characters of the
// original even when lower-casing changes byte lengths (İ is 2 bytes, its lower
// case 3; the Kelvin sign is 3 bytes, k is 1; ẞ is 3 bytes, ß is 2).
TEST(ItnWhitelist, ReplacesAtTheRightPlaceAfterLengthChangingCapitals) {
  check(&whitelist::parse, {
      {"İİİ doctor x", "İİİ dr. x"},
      {"\u212A\u212A\u212A saint y", "\u212A\u212A\u212A st. y"},
      {"\u1E9E\u1E9E doctor", "\u1E9E\u1E9E dr."},
      {"İstanbul saint", "İstanbul st."},
  });
  for (const char* s : {"İİİİİİ misses", "\u212A misses \u212A", "ẞ doctor ẞ saint"}) {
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
      {"ten megabytes", "10 mb"}, {"five", no}, {"minus five", no}, {"meters", no},
      {"two square bananas", no},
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
      {"Meet me ten to three p m", "Meet me 02:50 p.m."}, {"ten five", "10:05"},
      {"seven Pm", "07:00 p.m."},
  });
}

// "X to Y" reads as a time only for a real count of minutes.
TEST(ItnTime, MinutesToNeedsARealMinuteCount) {
  check(&time::parse, {
      {"sixty to three", no}, {"seventy to three", no}, {"zero to three", no},
      {"minus ten to three", no}, {"fifty nine to three", "02:01"}, {"one to three", "02:59"},
      {"ten to zero", no}, {"quarter to zero", no},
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
      {"call five five five one two three four", "555-1234"},
      {"five five five one two three four five six seven", "555-123-4567"},
  });
}

// The country code's digits are read once, not again as part of the number.
TEST(ItnTelephone, CountryCodeDigitsAreNotReadTwice) {
  check(&telephone::parse, {
      {"plus three three three three three three three", "+33 333-33"},
      {"plus one one one one one one one one one one one", "+11 111-111111"},
      {"plus forty four forty four", "+44 44"},
      {"plus one five five five one two three four five six seven", "+15 551-234567"},
  });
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
