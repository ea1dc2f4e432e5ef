// One table of cases per normalization rule family.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "voxlet/itn/text.h"
#include "voxlet/itn/tn/en/address.h"
#include "voxlet/itn/tn/en/date.h"
#include "voxlet/itn/tn/en/electronic.h"
#include "voxlet/itn/tn/en/math.h"
#include "voxlet/itn/tn/en/measure.h"
#include "voxlet/itn/tn/en/money.h"
#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/tn/en/ordinal.h"
#include "voxlet/itn/tn/en/serial.h"
#include "voxlet/itn/tn/en/telephone.h"
#include "voxlet/itn/tn/en/time.h"
#include "voxlet/itn/tn/en/whitelist.h"

namespace voxlet::itn::tn::en {
namespace {

using Rule = std::optional<std::string> (*)(std::string_view);

// One row of a rule table: the written span and its expected reading. An empty optional means the
// rule must refuse the span, which is a different result from an empty string.
struct Case {
  const char* in;
  std::optional<std::string> out;
};

// Runs every row even after a mismatch, since EXPECT_EQ does not end the test. The input is added
// to the message because all rows share one source line and could not be told apart otherwise.
void check(Rule rule, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(rule(c.in), c.out) << "input: \"" << c.in << "\"";
}

// Short name for "the rule refuses this span"; it converts to the empty optional in Case.
const std::nullopt_t no = std::nullopt;

TEST(TnNumberWords, Functions) {
  // A zero chunk is silent so that empty groups add nothing to a larger number, while a whole
  // value of zero must be said. Chunks may also exceed 999: 1100 is expected as "eleven hundred".
  EXPECT_EQ(chunk_to_words(0), "");
  EXPECT_EQ(chunk_to_words(115), "one hundred fifteen");
  EXPECT_EQ(chunk_to_words(1100), "eleven hundred");
  EXPECT_EQ(chunk_to_words(1999), "nineteen hundred ninety nine");
  EXPECT_EQ(number_to_words(0), "zero");
  EXPECT_EQ(number_to_words(-1), "minus one");
  EXPECT_EQ(number_to_words(110), "one hundred ten");
  EXPECT_EQ(number_to_words(1234567), "one million two hundred thirty four thousand five hundred sixty seven");
  // The lowest 64-bit value has no positive counterpart in the same type, so this row catches an
  // implementation that simply negates its argument before reading it.
  EXPECT_EQ(number_to_words(INT64_MIN),
            "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two "
            "trillion thirty six billion eight hundred fifty four million seven hundred seventy five "
            "thousand eight hundred eight");
  // The "and" is expected only after the hundreds of the last three digits, and only when
  // something follows them. So 101 and 123456 have it, while 100, 2024 and 100100 do not; the "one
  // hundred twenty three thousand" part of 123456 also goes without.
  EXPECT_EQ(number_to_words_and(100), "one hundred");
  EXPECT_EQ(number_to_words_and(101), "one hundred and one");
  EXPECT_EQ(number_to_words_and(2024), "two thousand twenty four");
  EXPECT_EQ(number_to_words_and(100100), "one hundred thousand one hundred");
  EXPECT_EQ(number_to_words_and(123456), "one hundred twenty three thousand four hundred and fifty six");
  EXPECT_EQ(number_to_words_and(1000000000000000000ULL), "one quintillion");
  // Leading zeros are spoken and characters other than digits are skipped, so text without digits
  // gives an empty string.
  EXPECT_EQ(spell_digits("007"), "zero zero seven");
  EXPECT_EQ(spell_digits("1-2"), "one two");
  EXPECT_EQ(spell_digits("a.b"), "");
}

TEST(TnCardinal, Table) {
  // A leading zero switches to digit-by-digit reading, as in "007", but a comma brings back the
  // number reading: "0,123" is one hundred and twenty three. The commas need not stand at
  // thousands, as "1,2,3" shows. A minus sign is accepted and a plus sign is not.
  check(&cardinal::parse, {
      {"0", "zero"}, {"00", "zero zero"}, {"05", "zero five"},
      {"1234", "one thousand two hundred and thirty four"},
      {"12345", "twelve thousand three hundred and forty five"}, {"10000", "ten thousand"},
      {"50000", "fifty thousand"}, {"007", "zero zero seven"}, {"7000000000", "seven billion"},
      {"12,345", "twelve thousand three hundred and forty five"},
      {"-12345", "minus twelve thousand three hundred and forty five"},
      {"-1,000", "minus one thousand"}, {"1,000,000", "one million"},
      {"1,000,001", "one million one"}, {" 42 ", "forty two"}, {"-0", "minus zero"},
      {"0,123", "one hundred and twenty three"}, {"1,2,3", "one hundred and twenty three"},
      {"+5", no}, {"4.5", no}, {"1 000", no}, {"--5", no}, {"-", no}, {",", no}, {"abc", no},
      // Past 2^128 there is no reading.
      {"340,282,366,920,938,463,463,374,607,431,768,211,456", no},
  });
  // Far past two thousand quintillion the words still come out whole.
  auto big = cardinal::parse("1,000,000,000,000,000,000,000,000");
  // ASSERT_TRUE ends the test on an empty result; with EXPECT_TRUE the next line would still
  // dereference it.
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, "one million quintillion");
}

TEST(TnOrdinal, Table) {
  // A suffix that does not fit its number is kept as letters after the digits: "21th" gives
  // "twenty one th", and the three digits of "101nd" are said one by one. Fitting suffixes give a
  // true ordinal, with 11 and 12 as "eleventh" and "twelfth" even after a hundred. Suffixes must
  // be small letters directly after the number.
  check(&ordinal::parse, {
      {"21st", "twenty first"}, {"11th", "eleventh"}, {"111th", "one hundred eleventh"},
      {"112th", "one hundred twelfth"}, {"2nd", "second"}, {"23rd", "twenty third"},
      {"1,000th", "one thousandth"}, {"0th", "zeroth"}, {"01st", "first"},
      {"1ST", no}, {"1 st", no}, {"-1st", no}, {"st", no}, {"1.5th", no},
      {"1th", "one th"}, {"21th", "twenty one th"}, {"101nd", "one zero one nd"},
      {"123st", "one two three st"},
  });
  EXPECT_EQ(ordinal::number_to_ordinal_words(-1), "minus first");
  EXPECT_EQ(ordinal::cardinal_to_ordinal("two quintillion"), "two quintillionth");
}

TEST(TnDecimal, Table) {
  // Zeros after the point are kept, so "1.50" ends in "five zero", while extra zeros before it
  // vanish, as in "00.5". A whole number is taken only with a quantity: "7 billion" passes and
  // "12" does not. A single-letter quantity needs the space, so "5 G" is read and "5K" is refused.
  // The last row has an integer part too large for 64 bits.
  check(&decimal::parse, {
      {"3.14", "three point one four"}, {"0.05", "zero point zero five"},
      {"-2.5", "minus two point five"}, {"123.45", "one hundred twenty three point four five"},
      {"1.5 million", "one point five million"}, {"1.5billion", "one point five billion"},
      {"7 billion", "seven billion"}, {"-3 thousand", "minus three thousand"},
      {"2.5 K", "two point five K"}, {"5 G", "five G"}, {".5", "point five"},
      {"-.5", "minus point five"}, {"1.50", "one point five zero"}, {"00.5", "zero point five"},
      {"5.", no}, {".", no}, {"1.2.3", no}, {"1,234.5", no}, {"+1.5", no}, {"12", no},
      {"5K", no}, {"million", no}, {"99999999999999999999.5", no},
  });
}

TEST(TnFraction, Table) {
  // A half is "one half" alone but "a half" after a whole number, which is why parse_simple is
  // told whether it is inside a mixed number. Other fractions do not change that way: "1 1/3"
  // keeps "one third". A denominator of one is read with "over", and four gives "quarters".
  check(&fraction::parse, {
      {"1/2", "one half"}, {"2/3", "two thirds"}, {"3/4", "three quarters"},
      {"1/8", "one eighth"}, {"5/8", "five eighths"}, {"1/100", "one one hundredth"},
      {"3/0", "three zeroths"}, {"3/1", "three over one"}, {"2 1/2", "two and a half"},
      {"1 3/4", "one and three quarters"}, {"1 1/3", "one and one third"},
      {"1/2nd", "one half"}, {"-1/2", "minus one half"}, {"-1/8", "minus one eighth"},
      {"-3/2", "minus three halves"}, {"-1 1/2", "minus one and a half"}, {"1 / 2", "one half"},
      {"a/b", no}, {"1/", no}, {"/2", no}, {"3", no},
  });
}

TEST(TnRoman, Table) {
  // The word before the numeral picks the reading: a heading gives a plain number ("Chapter four")
  // and a personal name an ordinal ("Louis fourteenth"). The word itself keeps its capitals.
  // "World War II" is refused here although "War II" alone is accepted further down.
  check(&roman::parse, {
      {"Chapter IV", "Chapter four"}, {"part ii", "part two"}, {"Section C", no},
      {"CHAPTER iv", "CHAPTER four"}, {"Part I", "Part one"}, {"Louis XIV", "Louis fourteenth"},
      {"Henry VIII", "Henry eighth"}, {"Elizabeth II", "Elizabeth second"},
      {"Henry V", no}, {"McDonald II", no}, {"World War II", no}, {"Chapter", no},
      {"Chapter IVa", no},
  });
}

// A name followed by capitals is read as a regnal number only when the
// capitals are a canonical, small roman numeral; "I" after a lower-case
// heading word is the pronoun.
TEST(TnRoman, RegnalNumbersNeedTheirContext) {
  // "DC" and "MIX" are well-formed numerals for 600 and 1009, so form alone is not enough after a
  // name; size counts too. "XXIII" (23) is accepted and "XL" (40) refused. Small letters, fine
  // after a heading as in "part ii", are refused after a name.
  check(&roman::parse, {
      {"Washington DC", no}, {"Tom MIX", no}, {"Louis IIII", no}, {"Louis xiv", no},
      {"Pope XL", no}, {"John XXIII", "John twenty third"},
      {"section I", no}, {"Section I", "Section one"}, {"part I", no},
  });
}

// After a noun that counts with roman numerals the numeral is read as a
// number only where it plausibly is one; a single letter other than I, V and
// X names a letter.
TEST(TnRoman, NumeralsAfterCommonNouns) {
  // The size limit is wider here than after a name: "Chapter XL" is read as forty although "Pope
  // XL" is refused, and "Chapter CI" (101) is too large. Mixed case as in "iV" is refused as well.
  check(&roman::parse, {
      {"War II", "War two"}, {"Phase III", "Phase three"}, {"Type II", "Type two"},
      {"Chapter X", "Chapter ten"}, {"Chapter XL", "Chapter forty"}, {"Part V", "Part five"},
      {"Section C", no}, {"Class D", no}, {"Part M", no}, {"Class CD", no}, {"Chapter IIII", no},
      {"Chapter iV", no}, {"Chapter CI", no},
  });
}

TEST(TnMoney, Table) {
  // One digit after the point counts tenths, so "$.5" is fifty cents. Zeros beyond two places are
  // dropped in "$1.000", but "$1.005" is no whole number of cents and is read as a decimal.
  // Compare "$1,005", where the comma groups thousands. Rates take the short small-letter forms
  // only: "/hr" passes, "/hour" and "/HR" do not.
  check(&money::parse, {
      {"$23.50", "twenty three dollars fifty cents"}, {"$1.01", "one dollar one cent"},
      {"$0.01", "one cent"}, {"$0.99", "ninety nine cents"}, {"$.5", "fifty cents"},
      {"$1.00", "one dollar"}, {"$1.000", "one dollar"}, {"$1.", "one dollar"},
      {"$0.00", "zero dollars"}, {"$3.10", "three dollars ten cents"},
      {"£2.50", "two pounds fifty pence"}, {"£1.01", "one pound one penny"}, {"€1", "one euro"},
      {"US$5", "five us dollars"}, {"₩1000", "one thousand won"},
      {"$1,234.56", "one thousand two hundred and thirty four dollars fifty six cents"},
      {"$101", "one hundred and one dollars"}, {"$ 5", "five dollars"},
      {"$5/hr", "five dollars per hour"}, {"$1.5M/yr", "one point five million dollars per year"},
      {"$5/hour", no}, {"$5/HR", no}, {"$5k", "five thousand dollars"},
      {"$5K", "five thousand dollars"}, {"$5b", "five billion dollars"},
      {"$1.5 thousand", "one point five thousand dollars"},
      {"$1.5 million", "one point five million dollars"}, {"€2.25B", "two point two five billion euros"},
      {"$1M", "one million dollars"}, {"$250k", "two hundred fifty thousand dollars"},
      {"$1.005", "one point zero zero five dollars"}, {"$2.3450", "two point three four five zero dollars"},
      {"$1,005", "one thousand and five dollars"}, {"¥100", "one hundred yen"},
      {"$", no}, {"$abc", no}, {"$5 USD", no}, {"5$", no}, {"$5-10", no}, {"$-5", no},
      {"$99999999999999999999", no},
  });
}

// As single expressions, a point or comma after an amount is read with it
// (the sentence driver keeps such punctuation out of these spans).
TEST(TnMoney, TrailingPunctuationAsOneExpression) {
  check(&money::parse, {{"$1.", "one dollar"}, {"$23,", "twenty three dollars"}});
  check(&cardinal::parse, {{"2020,", "two thousand twenty"}, {"1,234,", "one thousand two hundred and thirty four"}});
  // Money puts "and" before a small remainder even without hundreds, unlike cardinals, where
  // 1,000,001 is "one million one". The "$1,005" row above depends on the same habit.
  EXPECT_EQ(money::amount_words(2000050), "two million and fifty");
}

TEST(TnMeasure, Table) {
  // Pins the size of the unit table, so adding or removing a unit means changing this number too.
  EXPECT_EQ(measure::UNITS().size(), 56u);
  // "5m", "5g" and "5s" are refused without a space, though "5kg" is accepted. "1990 s" is left
  // alone because the date rule reads such spans as decades, while "1995 s" cannot be a decade and
  // becomes seconds. "m2" is taken only after dimensions written without spaces, as in "10x20 m2".
  // A value of one, also minus one, takes the singular unit.
  check(&measure::parse, {
      {"5 kg", "five kilograms"}, {"5kg", "five kilograms"}, {"1 kg", "one kilogram"},
      {"5 sq ft", "five square feet"}, {"10 m³", "ten cubic meters"}, {"5 psi", "five p s i"},
      {"5m", no}, {"5g", no}, {"5s", no}, {"5 m", "five meters"},
      {"60 km/h", "sixty kilometers per hour"}, {"60 kph", "sixty kilometers per hour"},
      {"10 m/s", "ten meters per second"}, {"25°C", "twenty five degrees Celsius"},
      {"25 C", "twenty five degrees Celsius"}, {"300 °K", "three hundred kelvin"},
      {"1990 s", no}, {"1995 s", "one thousand nine hundred and ninety five seconds"},
      {"10 m2", no}, {"10x20 m2", "ten by twenty square meters"}, {"10 x 20 m2", no},
      {"3X4 ft2", "three by four square feet"}, {"1.5 million km", no},
      {"5 Million km", "five million kilometers"}, {"5-10 kg", no}, {"5 kg-ish", no},
      {"five kg", no}, {"5-inch", no}, {"2.5-inch", "two point five inch"},
      {"2.5-Inch", "two point five Inch"}, {"1.5x", "one point five x"}, {"5 KG", no},
      {"2.5 kg", "two point five kilograms"}, {".5 km", "zero point five kilometers"},
      {"-3.5 °C", "minus three point five degrees Celsius"}, {"-1 °C", "minus one degree Celsius"},
      {"50%", "fifty percent"}, {"120 km", "one hundred and twenty kilometers"},
      {"1,000 km", "one thousand kilometers"}, {"5 kg/m", "five kilograms per meter"},
      {"3 mi/gal", "three miles per gallon"}, {"100/km", "one hundred per kilometer"},
      {"5. kg", no}, {". km/h", no}, {".. kg", no},
  });
}

TEST(TnMathAndRange, Tables) {
  // An equals sign is required: "2+2" is refused here and read by the range rule below. Operands
  // are whole numbers or single letters in these rows; decimals, "2x" and powers are refused.
  check(&math::parse, {
      {"2+2=4", "two plus two equals four"}, {"10/2 = 5", "ten divided by two equals five"},
      {"a*b=c", "a times b equals c"}, {"X = 5", "X equals five"},
      {"-5 = y", "minus five equals y"}, {"3 - 1 = 2", "three minus one equals two"},
      {"120=x", "one hundred twenty equals x"}, {"1.5+1=2.5", no}, {"2x=4", no}, {"5^2=25", no},
      {"2+2", no},
  });
  // A hyphen becomes "to" when something shows a range: a unit, a currency sign on both sides,
  // years, decades or clock times. Bare numbers keep the dash, so "5-10" gives "five - ten" but
  // "5-10 kg" gives "five to ten kilograms". "$5-10" is refused because only its first side has
  // the sign. In "2010-15" the short second year is read as a plain number.
  check(&range::parse, {
      {"2+2", "two plus two"}, {"5+3", "five plus three"}, {"1,000 + 2", "one thousand plus two"},
      {"5+", no}, {"+5", no}, {"3X4", no}, {"3x4", "three x four"}, {"-5-10", no},
      {"$5-10", no}, {"$5-$10", "five dollars to ten dollars"},
      {"£1.50-£2", "one pound fifty pence to two pounds"}, {"5-10", "five - ten"},
      {"5-10 kg", "five to ten kilograms"}, {"1,000-2,000 km", "one thousand to two thousand kilometers"},
      {"12345-12346", "twelve thousand three hundred and forty five - twelve thousand three hundred and forty six"},
      {"1990-1995", "nineteen ninety to nineteen ninety five"}, {"2010-15", "twenty ten to fifteen"},
      {"1980s-1990s", "nineteen eighties to nineteen nineties"}, {"'80s-'90s", "eighties to nineties"},
      {"mid-1990s", "mid nineteen nineties"}, {"mid-nowhere", no},
      {"3:00pm-5:00pm", "three PM to five PM"}, {"2-3", "two - three"},
      {"100-1000", "one hundred - one thousand"},
  });
}

// A local telephone number is left to the telephone rule, so it is said digit
// by digit even though the range rule is asked first.
TEST(TnMathAndRange, LocalTelephoneNumberIsNoRange) {
  // Both spans hold seven digits and a separator, just enough for telephone::parse, which can take
  // them only if the range rule declines.
  check(&range::parse, {{"555-1234", no}, {"212-9876", no}});
}

TEST(TnWhitelistAndWord, Tables) {
  // Pins the number of fixed entries, so this count changes together with the list.
  EXPECT_EQ(whitelist::WHITELIST().size(), 41u);
  // Fixed entries match by exact case, so "dr." is refused, though outer spaces are ignored.
  // Dotted initials lose their points, and the last point is optional. They need at least two
  // single capitals: "A.", "A.b." and "AB.CD" all fail.
  check(&whitelist::parse, {
      {"Dr.", "doctor"}, {" Dr. ", "doctor"}, {"dr.", no}, {"U.S.A.", "USA"}, {"U.S.", "US"},
      {"J. R. R.", "JRR"}, {"U.S.A", "USA"}, {"A.", no}, {"A.b.", no}, {"AB.CD", no},
      {"e.g.", "for example"}, {"401(k)", "four oh one k"}, {"hello", no},
  });
  // Mixed words are split where letters, digits and symbols meet. Capitals with digits, as in
  // "ABC123" and "B2B", are refused here, yet capitals around "&" are accepted. Hyphens and
  // apostrophes do not count as symbols to be spoken, so "co-op" and "don't" are refused.
  check(&word::parse, {
      {"mp3", "mp three"}, {"abc123", "abc one two three"}, {"4x4", "four x four"},
      {"R&D", "R and D"}, {"C#", "C hash"}, {"x^2", "x circumflex two"}, {"AT&T", "AT and T"},
      {"©2024", "copyright two zero two four"}, {"user_name", "user underscore name"},
      {"a/b", "a slash b"}, {"co-op", no}, {"don't", no}, {"e.g.", no}, {"hello", no},
      {"ABC123", no}, {"B2B", no}, {"and/or", no}, {"AND/OR", no}, {"hello world", no},
      {"5€", "five euro"}, {"x™", "x trademark"},
  });
}

TEST(TnDate, Table) {
  check(&date::parse, {
      {"January 5, 2020", "january fifth, twenty twenty"}, {"Jan. 5 2020", "january fifth twenty twenty"},
      {"5 January 2020", "the fifth of january twenty twenty"},
      {"5th Sept, 1999", "the fifth of september, nineteen ninety nine"},
      {"the 5 March", "the fifth of march"}, {"the March 5", no}, {"January 2020", no},
      {"12/25/2020", "december twenty fifth twenty twenty"},
      {"25/12/2020", "the twenty fifth of december twenty twenty"},
      {"05/06/2020", "may sixth twenty twenty"}, {"2020-12-25", "december twenty fifth twenty twenty"},
      {"Dec/25th/05", "december twenty fifth zero five"},
      {"2/31/2020", "february thirty first twenty twenty"}, {"13/13/2020", no},
      {"1980s", "nineteen eighties"}, {"1980 s", "nineteen eighties"}, {"'90s", "nineties"},
      {"2000s", "two thousands"}, {"1900s", "nineteen hundreds"}, {"2010s", "twenty tens"},
      {"1985s", no}, {"3Q2021", "the third quarter of twenty twenty one"},
      {"1q 20", "the first quarter of twenty"}, {"44 B.C.", "forty four BC"},
      {"1066 ad", "ten sixty six AD"}, {"1905", "nineteen oh five"}, {"2005", "two thousand five"},
      {"2000", no}, {"5-Jan-2020", "the fifth of january twenty twenty"}, {"80's", no},
      {"Q3 2021", no}, {"AD 1066", no}, {"The 5 March", no}, {"00s", no},
      {"99999999999/1/2020", no}, {"January\u00A05", "january fifth"},
      {"January 5 2020 extra", no},
  });
  // Years are read in two halves, with "oh" before a single digit: 905 gives "nine oh five". Even
  // thousands are read whole, and so is 2005, whereas 2105 goes back to halves.
  EXPECT_EQ(date::verbalize_year(905), "nine oh five");
  EXPECT_EQ(date::verbalize_year(990), "nine ninety");
  EXPECT_EQ(date::verbalize_year(2105), "twenty one oh five");
  EXPECT_EQ(date::verbalize_year(2100), "twenty one hundred");
  EXPECT_EQ(date::verbalize_year(3000), "three thousand");
}

TEST(TnTime, Table) {
  // "3:30 e.s.t." is refused because the zone table has no form with a final point, so the letters
  // stay in the minutes field. "15:00 pm" passes since the hour limit is 23 with or without AM or
  // PM. The last row has an hour too large for 32 bits.
  check(&time::parse, {
      {"3:30pm", "three thirty PM"}, {"3:05", "three oh five"}, {"15:00", "fifteen o'clock"},
      {"00:30", "zero thirty"}, {"3:00 PM", "three PM"}, {"12:00 a.m.", "twelve AM"},
      {"9:45 P.M.", "nine forty five PM"}, {"3pm", "three PM"}, {"11 a.m. EST", "eleven AM EST"},
      {"3.30pm", "three thirty PM"}, {"7:00 gmt", "seven o'clock GMT"},
      {"15:30 UTC", "fifteen thirty UTC"}, {"3:30 p.m. e.s.t", "three thirty PM EST"},
      {"10:15:30", "ten hours fifteen minutes and thirty seconds"},
      {"1:01:01", "one hour one minute and one second"},
      {"1:05:30 pm", "one hour five minutes and thirty seconds PM"}, {"15:00 pm", "fifteen PM"},
      {"24:00", no}, {"3:60", no}, {"3.30", no}, {"10 UTC", no}, {"3:30 e.s.t.", no},
      {"1:2:3:4", no}, {"99999999999:00", no},
  });
}

TEST(TnTelephone, Table) {
  // The lettered form reads "800" as a number, while plain digit groups are spelled. Small letters
  // rule a span out at once, which refuses both "1-800-call-now" and the extension row.
  check(&telephone::parse, {
      {"(555) 123-4567", "five five five, one two three, four five six seven"},
      {"555-123-4567", "five five five, one two three, four five six seven"},
      {"555.123.4567", "five five five, one two three, four five six seven"},
      {"555-1234", "five five five, one two three four"},
      {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
      {"+1 (555) 123-4567", "plus one, five five five, one two three, four five six seven"},
      {"+44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
      {"(555)1234567", "five five five, one two three four five six seven"},
      {"1-800-CALL-NOW", "one, eight hundred, CALL NOW"}, {"1-800-call-now", no},
      {"5551234", no}, {"555-123", no}, {"555-123-4567 ext 89", no},
  });
}

TEST(TnElectronic, Table) {
  // Addresses are read piece by piece with the marks named. Digits are said singly, as in the port
  // 8080. "test" is in capitals after a mail address but in small letters for a bare host.
  // "yes/no" is taken and "and/or" is not; "3.14" is left to the decimal rule.
  check(&electronic::parse, {
      {"jane.doe@example.com", "jane dot doe at example dot com"},
      {"first_last+news@example.org", "first underscore last plus news at example dot org"},
      {"user7@example.com", "user seven at example dot com"},
      {"help@example.test", "help at example dot TEST"}, {"a b@example.com", no},
      {"example.com", "example dot com"}, {"example.test", "example dot test"},
      {"example.com/index.html", "example dot com slash index dot HTML"},
      {"example.com/photo.jpg", "example dot com slash photo dot jpeg"},
      {"www.example.com", "WWW dot example dot com"},
      {"https://www.example.com/docs", "HTTPS colon slash slash WWW dot example dot com slash docs"},
      {"http://example.com:8080", "HTTP colon slash slash example dot com colon eight zero eight zero"},
      {"www.developerprogram.example.com", "WWW dot developer program dot example dot com"},
      {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
      {"yes/no", "yes slash no"}, {"TCP/IP", "tcp slash ip"}, {"and/or", no}, {"e.g", no},
      {"3.14", no}, {"example.com.", no}, {"nvidia.de", "nvidia dot DE"},
  });
}

TEST(TnSerial, Table) {
  // The two longest rows show that length alone does not decide. Mixed digits are spelled, so any
  // length works, but a one followed by zeros is read as a number and fails once it passes 64
  // bits. "3/4" also has a reading as a fraction, so the result for such a span depends on which
  // rule is asked first.
  check(&serial::parse, {
      {"B12", "B twelve"}, {"A100", "A one hundred"}, {"AB123", "AB one two three"},
      {"A0123", "A zero one two three"}, {"1234", "one thousand two hundred thirty four"},
      {"12345", "one two three four five"}, {"0123", "zero one two three"},
      {"B-52", "B-fifty two"}, {"3/4", "three/four"}, {"24/7", "twenty four/seven"},
      {"10/s", "ten per S"}, {"10/st", "ten/st"}, {"A1", no}, {"AB2", no}, {"Q0", no},
      {"A3", "A three"}, {"a1", "a one"}, {"#1", "hash one"}, {"€5", "euro five"},
      {"C3PO", "C three PO"}, {"A 1", no}, {"A_1", no}, {"É1", no}, {"ABC", no},
      {"A99999999999999999999000", "A nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine zero zero zero"},
      {"A10000000000000000000000", no},
  });
}

TEST(TnAddress, Table) {
  // House numbers are read in pairs, "twelve zero five" for 1205. Street types match in any case,
  // but directions and states need capitals: "n" and "il" stay as written. A five-digit postal
  // code after a state is spelled out, while the longer hyphenated form is copied. 4294967296 is
  // 2^32, one more than 32 bits can hold.
  check(&address::parse, {
      {"123 Main St", "one twenty three Main Street"},
      {"1205 N 42nd Ave, Springfield, IL 62704",
       "twelve zero five North forty second Avenue, Springfield, Illinois six two seven zero four"},
      {"10 Downing Street", no}, {"5 n Main St", "five n Main Street"},
      {"123 Main ST", "one twenty three Main Street"}, {"123 Main st", "one twenty three Main Street"},
      {"123 Main St NW", no}, {"123 Main St.", no},
      {"123 Main St, Springfield, il", "one twenty three Main Street, Springfield, il"},
      {"123 Main St, Austin, TX 78701-1234", "one twenty three Main Street, Austin, Texas 78701-1234"},
      {"12 N", no}, {"12 Broadway", no}, {"4294967296 Main St", no},
      {"905 Elm Rd", "nine zero five Elm Road"}, {"123 Main, St", no},
  });
  // Numbers that do not split well into pairs are read whole, such as 2005 and 100.
  EXPECT_EQ(address::read_house_number(2005), "two thousand five");
  EXPECT_EQ(address::read_house_number(100), "one hundred");
}

}  // namespace
}  // namespace voxlet::itn::tn::en
