// The English grammar of nemo_tn_fst on everyday written text: one table of
// sentences per class, as news, shops and ordinary writing put them, and the
// numbers checked against ICU's spell-out. Each table reports how many of its
// cases read right, so a regression shows as a count as well as a diff.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"
#include "voxlet/itn/itn/en/icu_spellout.h"

namespace english_grammar_test {

// Runs written English through tables::tn with the language fixed to "en" and compares the whole
// spoken sentence with an expected one, character for character. Two tests build their sentences
// from the numbers of samples() and take the expected number words from ICU, while the table tests
// hand literal pairs to check_table, which compares and counts. The long text test builds its main
// expected string by calling tn on one sentence at a time, so that part checks agreement between
// the two readings and leaves the wording itself to literal pairs.
std::string tn(const std::string& text) { return voxlet::itn::fst::tables::tn(text, "en"); }

// One table row, a full written sentence and the exact sentence expected back. The surrounding
// words, capitals and punctuation are compared too, so a row also pins what the grammar must leave
// alone.
struct Case {
  const char* written;
  const char* spoken;
};

// Compares each row with a non-fatal check, so one wrong row does not hide the rows after it and
// the count covers the whole table. The count is only printed; pass or fail comes from the
// EXPECT_EQ.
void check_table(const char* name, const std::vector<Case>& cases) {
  std::size_t right = 0;
  for (const Case& c : cases) {
    // Kept in a variable so that the diff and the count judge the same result and the grammar runs
    // once per row.
    const std::string got = tn(c.written);
    EXPECT_EQ(got, c.spoken) << name << ": " << c.written;
    // EXPECT_EQ hands no result back, so the comparison is made again for the count. The left side
    // is a std::string, so this compares characters and not the two pointers.
    if (got == c.spoken) ++right;
  }
  std::printf("[ table ] en %s: %zu of %zu read right\n", name, right, cases.size());
}

// Puts a comma wherever the digits still to come make whole groups of three. For 1234567 there are
// seven digits: at index 1 six remain and at index 4 three remain, which gives "1,234,567". The
// number must not be negative, because the minus sign would count as a character and -100 would
// become "-,100"; callers write the sign themselves.
std::string with_commas(int64_t n) {
  std::string d = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    // The test on i keeps a comma from opening the number: 100 has three digits left at index 0,
    // which would otherwise match.
    if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

// Gives 2707 numbers for both ICU tests: 0 to 1200 without a gap, 1500 pseudo-random ones and six
// picked by hand. None is negative and none is above 999999999999999. Repeats are possible and
// harmless, since the callers only loop over the list.
std::vector<int64_t> samples() {
  std::vector<int64_t> v;
  for (int64_t i = 0; i <= 1200; ++i) v.push_back(i);
  // A fixed seed makes the run repeatable. The standard fixes the output of mt19937_64, and taking
  // remainders avoids the library distributions, whose results may differ between implementations.
  std::mt19937_64 rng(52);
  for (int i = 0; i < 1500; ++i) {
    // The length is drawn first, from 1 to 15 digits, so short numbers come up about as often as
    // long ones. A single draw below 10^15 would have fifteen digits about nine times in ten.
    const int digits = 1 + static_cast<int>(rng() % 15);
    uint64_t mod = 1;
    for (int d = 0; d < digits; ++d) mod *= 10;
    // mod is 10 to the power of digits, so a draw of 3 digits gives 0 to 999 and may turn out
    // shorter than three digits. The largest mod, 10^15, fits in 64 bits, and so the cast to
    // int64_t loses nothing.
    v.push_back(static_cast<int64_t>(rng() % mod));
  }
  // Shapes that random draws seldom hit: round numbers, groups of zeros in the middle as in
  // 1000001, and the top of the range with fifteen nines.
  for (int64_t x : {1000000LL, 1000001LL, 1000000000000LL, 4200000000000LL, 999999999999999LL, 100100LL})
    v.push_back(x);
  return v;
}

// Grouped with commas the way news writes large numbers (a bare four-digit
// number may be a year); the words are ICU's, without the hyphens.
TEST(EnglishGrammarOracle, CardinalsSayWhatIcuSays) {
  for (int64_t n : samples()) {
    // Below 1000 with_commas would add nothing, so the threshold only shows where grouping starts:
    // 999 stays "999" and 1000 becomes "1,000".
    const std::string written = n >= 1000 ? with_commas(n) : std::to_string(n);
    // A fatal check, unlike the tables: the first mismatch ends the test, so a broken number rule
    // does not print thousands of diffs. It also means that the negative numbers below are not
    // reached then. The written form is streamed in so that the failing number can be seen.
    ASSERT_EQ(tn("We counted " + written + " votes."), "We counted " + voxlet::itn::oracle::icu_spellout(n) + " votes.")
        << written;
  }
  // Negatives are checked apart from samples(). The sign is put before the grouped digits, and
  // "minus" is added here by hand, so ICU is asked only about the positive number. For 1234 the
  // input holds "-1,234".
  for (int64_t n : {7LL, 1234LL, 1000000LL})
    EXPECT_EQ(tn("It fell to -" + with_commas(n) + " today."),
              "It fell to minus " + voxlet::itn::oracle::icu_spellout(n) + " today.");
}

// Uses the same numbers as the cardinals but writes them without commas, so 1234 goes in as
// "1234th". The suffix has to be built by the English rule, because the input must look like
// ordinary writing before its reading can be compared with ICU's ordinal.
TEST(EnglishGrammarOracle, OrdinalsSayWhatIcuSays) {
  for (int64_t n : samples()) {
    // Zero is left out, as "0th" is not part of what this test asks of the grammar.
    if (n == 0) continue;
    // Two remainders are needed because the last digit alone misleads for 11, 12 and 13.
    const int64_t last2 = n % 100, last = n % 10;
    // The teens are tested first, since they override the last digit: 111 has last2 11 and takes
    // "th", while 121 has last2 21 and last 1 and takes "st". With the order turned round, 111
    // would be written "111st".
    const char* suffix = (last2 >= 11 && last2 <= 13) ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    const std::string written = std::to_string(n) + suffix;
    // Fatal for the same reason as in the cardinal test: the first wrong ordinal ends the loop.
    ASSERT_EQ(tn("The " + written + " time."), "The " + voxlet::itn::oracle::icu_ordinal(n) + " time.") << written;
  }
}

// The expected words have no "and" after the hundreds and no hyphens, so 101 is "one hundred one"
// and 32 is "thirty two". Digits with and without commas both appear, and a comma that belongs to
// the sentence, as after "40 chairs", has to survive.
TEST(EnglishGrammarTables, Cardinal) {
  check_table("cardinal", {
      {"I have 3 apples.", "I have three apples."},
      {"There are 1,234 people here.", "There are one thousand two hundred thirty four people here."},
      {"We counted 1000000 votes.", "We counted one million votes."},
      {"The temperature is -5 today.", "The temperature is minus five today."},
      {"Only 0 left.", "Only zero left."},
      {"About 250,000 people came.", "About two hundred fifty thousand people came."},
      {"The debt is 4,200,000,000,000 in total.", "The debt is four trillion two hundred billion in total."},
      {"Room 101 is free.", "Room one hundred one is free."},
      {"Chapter 12 begins.", "Chapter twelve begins."},
      {"He scored 2,345 points.", "He scored two thousand three hundred forty five points."},
      {"Apollo 11 landed.", "Apollo eleven landed."},
      {"A crowd of 75,000 cheered.", "A crowd of seventy five thousand cheered."},
      {"It has 16 cores and 32 threads.", "It has sixteen cores and thirty two threads."},
      {"Sold 3,000,000 copies.", "Sold three million copies."},
      {"The 7 dwarfs.", "The seven dwarfs."},
      {"Page 300 of 1,200.", "Page three hundred of one thousand two hundred."},
      {"We need 40 chairs, 12 tables and 2 stages.", "We need forty chairs, twelve tables and two stages."},
      {"Population: 8,000,000,000.", "Population: eight billion."},
      {"It lost -1,500 points.", "It lost minus one thousand five hundred points."},
      {"Top 10 songs.", "Top ten songs."},
  });
}

// Only the last word of the number takes the ordinal form: 101st is "one hundred first" and 53rd
// is "fifty third". The row with 11th, 12th and 13th guards the teens next to 3rd.
TEST(EnglishGrammarTables, Ordinal) {
  check_table("ordinal", {
      {"She finished 1st and he was 22nd.", "She finished first and he was twenty second."},
      {"The 3rd, the 11th, the 12th and the 13th.", "The third, the eleventh, the twelfth and the thirteenth."},
      {"The 101st Airborne.", "The one hundred first Airborne."},
      {"Her 40th birthday.", "Her fortieth birthday."},
      {"The 21st century.", "The twenty first century."},
      {"Our 100th episode.", "Our one hundredth episode."},
      {"The 1000th visitor.", "The one thousandth visitor."},
      {"The 2nd round starts.", "The second round starts."},
      {"On the 5th floor.", "On the fifth floor."},
      {"The 53rd annual show.", "The fifty third annual show."},
      {"His 90th year.", "His ninetieth year."},
      {"The 111th time.", "The one hundred eleventh time."},
      {"The 8th wonder.", "The eighth wonder."},
      {"The 9th inning.", "The ninth inning."},
  });
}

// Digits after the point are read one by one, so 3.14 ends in "one four", and the zero of 2.0 is
// kept. A missing whole part is spoken as "zero", as in .5. Fractions take a plural when the
// numerator is above one, so 5/8 gives "eighths" but 1/12 gives "twelfth", and a whole number
// before a fraction is joined with "and".
TEST(EnglishGrammarTables, DecimalAndFraction) {
  check_table("decimal and fraction", {
      {"Pi is about 3.14.", "Pi is about three point one four."},
      {"Only .5 percent of them.", "Only zero point five percent of them."},
      {"Version 2.0 is out.", "Version two point zero is out."},
      {"It grew 0.25 points.", "It grew zero point two five points."},
      {"A rate of 1,234.5 today.", "A rate of one thousand two hundred thirty four point five today."},
      {"It dropped to -0.7 today.", "It dropped to minus zero point seven today."},
      {"Add 2 3/4 cups of flour.", "Add two and three quarters cups of flour."},
      {"About 1/2 of the class and 5/8 of the rest.", "About one half of the class and five eighths of the rest."},
      {"Use ½ cup.", "Use one half cup."},
      {"Add ¾ of it.", "Add three quarters of it."},
      {"Only 1/3 voted.", "Only one third voted."},
      {"Mix 1 1/2 cups.", "Mix one and one half cups."},
      {"Cut 1/12 of the cake.", "Cut one twelfth of the cake."},
      {"About 2/3 agree.", "About two thirds agree."},
  });
}

// The symbol comes before the amount but its word comes after it. Two decimals become the smaller
// unit, so £2.05 is "two pounds and five pence", and a zero main part is dropped, so $0.99 is only
// cents. With a scale such as M, bn or "billion" the decimals stay decimals: $1.2M is "one point
// two million dollars". The unit is singular for one, while yen and won do not change.
TEST(EnglishGrammarTables, Money) {
  check_table("money", {
      {"I paid $23.50 for it.", "I paid twenty three dollars and fifty cents for it."},
      {"It costs $1 and $0.99 now.", "It costs one dollar and ninety nine cents now."},
      {"The fee is €15 or £2.05.", "The fee is fifteen euros or two pounds and five pence."},
      {"They raised 1,500 USD.", "They raised one thousand five hundred dollars."},
      {"They raised $5 million.", "They raised five million dollars."},
      {"A €2.5 billion deal.", "A two point five billion euros deal."},
      {"The budget is $10k.", "The budget is ten thousand dollars."},
      {"Profits of £3bn this year.", "Profits of three billion pounds this year."},
      {"It sold for $1.2M.", "It sold for one point two million dollars."},
      {"A 99¢ app.", "A ninety nine cents app."},
      {"Just 1¢ each.", "Just one cent each."},
      {"It costs ¥500.", "It costs five hundred yen."},
      {"Tickets are ₹250.", "Tickets are two hundred fifty rupees."},
      {"About C$40 a night.", "About forty Canadian dollars a night."},
      {"It was A$12.50.", "It was twelve Australian dollars and fifty cents."},
      {"We paid CHF 30.", "We paid thirty Swiss francs."},
      {"A ₩10,000 note.", "A ten thousand won note."},
      {"Save $1,299.99 today.", "Save one thousand two hundred ninety nine dollars and ninety nine cents today."},
      {"It was 20 EUR.", "It was twenty euros."},
      {"Fees: $0.05 per call.", "Fees: five cents per call."},
  });
}

// The last row guards the word "in": "5 in a row" must not turn into inches, though "55 in." with
// its full stop does. A number followed by a bare s is also delicate, since "10s" here means
// seconds while "80s" in the date table is a decade. Letter case matters as well, as in mAh beside
// MW. One takes the singular, as in "one kilogram".
TEST(EnglishGrammarTables, Measure) {
  check_table("measure", {
      {"It weighs 5 kg.", "It weighs five kilograms."},
      {"Run 10 km at 12.5 km/h.", "Run ten kilometers at twelve point five kilometers per hour."},
      {"A 1 kg bag and 2 lbs of rice.", "A one kilogram bag and two pounds of rice."},
      {"Heat it to 180 °C.", "Heat it to one hundred eighty degrees Celsius."},
      {"Sales rose 15% this year.", "Sales rose fifteen percent this year."},
      {"A flat of 500 m².", "A flat of five hundred square meters."},
      {"A flat of 85 m2.", "A flat of eighty five square meters."},
      {"The park covers 3 km².", "The park covers three square kilometers."},
      {"The home has 1,200 sq ft.", "The home has one thousand two hundred square feet."},
      {"It used 12 kWh.", "It used twelve kilowatt hours."},
      {"The battery holds 5000 mAh.", "The battery holds five thousand milliamp hours."},
      {"Wind at 20 m/s.", "Wind at twenty meters per second."},
      {"Drink 2 L a day.", "Drink two liters a day."},
      {"Add 2 tbsp of oil and 1 tsp of salt.", "Add two tablespoons of oil and one teaspoon of salt."},
      {"The farm has 40 ha.", "The farm has forty hectares."},
      {"Run 100m in 10s.", "Run one hundred meters in ten seconds."},
      {"Wait 5 s.", "Wait five seconds."},
      {"It took 2.5s.", "It took two point five seconds."},
      {"Turn it 90°.", "Turn it ninety degrees."},
      {"It's 72°F outside.", "It's seventy two degrees Fahrenheit outside."},
      {"The screen is 55 in. wide.", "The screen is fifty five inches wide."},
      {"Speeds of 100 Mbps.", "Speeds of one hundred megabits per second."},
      {"The turbine makes 2 MW.", "The turbine makes two megawatts."},
      {"It gets 30 mpg.", "It gets thirty miles per gallon."},
      {"The disk holds 500 GB.", "The disk holds five hundred gigabytes."},
      {"I'm 6 ft tall.", "I'm six feet tall."},
      {"The drive takes 3 hr.", "The drive takes three hours."},
      {"It is 60 dB loud.", "It is sixty decibels loud."},
      {"We were 5 in a row.", "We were five in a row."},
  });
}

// Month and day are told apart by range where the order varies: 12/31/2025 and 31/12/2025 give the
// same date because 31 cannot be a month. Month names come out in lower case, and the comma before
// a year is dropped. Years are read in pairs, so 1905 is "nineteen oh five", but 2001 and 2005 are
// read as "two thousand" and the rest. Decades accept either apostrophe or none.
TEST(EnglishGrammarTables, DateAndDecade) {
  check_table("date", {
      {"Born on January 5, 2024.", "Born on january fifth twenty twenty four."},
      {"We met on 5 March 2024.", "We met on march fifth twenty twenty four."},
      {"The deadline is 12/31/2025.", "The deadline is december thirty first twenty twenty five."},
      {"It ends 31/12/2025.", "It ends december thirty first twenty twenty five."},
      {"Released 2023-07-14 worldwide.", "Released july fourteenth twenty twenty three worldwide."},
      {"Filed 2024/03/01 online.", "Filed march first twenty twenty four online."},
      {"It happened in 1999.", "It happened in nineteen ninety nine."},
      {"Back in 1905 and in 2005.", "Back in nineteen oh five and in two thousand five."},
      {"See you in March 2024.", "See you in march twenty twenty four."},
      {"On Jan. 5th we left.", "On january fifth we left."},
      {"On Sept. 11, 2001 it changed.", "On september eleventh two thousand one it changed."},
      {"The 4th of July parade.", "The fourth of july parade."},
      {"On the 1st of May, 2020.", "On the first of may twenty twenty."},
      {"Back in the 1990s we had no phones.", "Back in the nineteen nineties we had no phones."},
      {"Music of the 80s.", "Music of the eighties."},
      {"Music of the '80s.", "Music of the eighties."},
      {"Music of the ’70s.", "Music of the seventies."},
      {"The 1960's were wild.", "The nineteen sixties were wild."},
      {"In the 2000s and the 2010s.", "In the two thousands and the twenty tens."},
      {"The 1800s saw steam.", "The eighteen hundreds saw steam."},
      {"She is in her 30s.", "She is in her thirties."},
      {"In the 2020s.", "In the twenty twenties."},
      {"Summer of 1969.", "Summer of nineteen sixty nine."},
      {"Founded in 1776.", "Founded in seventeen seventy six."},
  });
}

// Minutes below ten get "oh", a full hour written with :00 gets "o'clock", and an hour with only
// am or pm gets neither. So 8:05 is "eight oh five", 12:00 is "twelve o'clock" and 9am is "nine a
// m". The point in 6.30pm separates minutes rather than decimals. Day halves and time zones are
// spelled as single letters.
TEST(EnglishGrammarTables, Time) {
  check_table("time", {
      {"Meet me at 3:30 pm.", "Meet me at three thirty p m."},
      {"The train leaves at 15:45.", "The train leaves at fifteen forty five."},
      {"Call at 9 am EST.", "Call at nine a m E S T."},
      {"It ended at 10:05:30.", "It ended at ten oh five and thirty seconds."},
      {"Lunch is at 12:00.", "Lunch is at twelve o'clock."},
      {"Open from 9am to 5pm.", "Open from nine a m to five p m."},
      {"At 7:45 a.m. sharp.", "At seven forty five a m sharp."},
      {"Doors at 6.30pm.", "Doors at six thirty p m."},
      {"At 11:15 PM PST.", "At eleven fifteen p m P S T."},
      {"By 0:30 it was over.", "By zero thirty it was over."},
      {"At 8:05 we left.", "At eight oh five we left."},
      {"The call is at 2 p.m. GMT.", "The call is at two p m G M T."},
  });
}

// Digits are said singly, and the commas follow the groups as written: +44 20 7946 0958 comes out
// in groups of two, two, four and four digits. Brackets, hyphens and points between groups all
// become the same comma. An extension is read digit by digit too, so 204 is "two zero four".
TEST(EnglishGrammarTables, Telephone) {
  check_table("telephone", {
      {"Call 555-123-4567 now.", "Call five five five, one two three, four five six seven now."},
      {"Dial (555) 123-4567.", "Dial five five five, one two three, four five six seven."},
      {"Try +1 555 123 4567 too.", "Try plus one, five five five, one two three, four five six seven too."},
      {"Or +44 20 7946 0958 in London.", "Or plus four four, two zero, seven nine four six, zero nine five eight in London."},
      {"Call 555-1234.", "Call five five five, one two three four."},
      {"Call 1-800-555-0199 today.", "Call one, eight zero zero, five five five, zero one nine nine today."},
      {"Call 555-123-4567 ext. 204.", "Call five five five, one two three, four five six seven, extension two zero four."},
      {"Ring +33 1 23 45 67 89.", "Ring plus three three, one, two three, four five, six seven, eight nine."},
      {"Call +1-555-123-4567.", "Call plus one, five five five, one two three, four five six seven."},
      {"Call 555.123.4567 now.", "Call five five five, one two three, four five six seven now."},
  });
}

TEST(EnglishGrammarTables, Electronic) {
  check_table("electronic", {
      {"Write to john.doe@example.com today.", "Write to john dot doe at example dot com today."},
      {"Visit https://www.example.com/docs now.",
       "Visit h t t p s colon slash slash w w w dot example dot com slash docs now."},
      {"Go to example.org for more.", "Go to example dot org for more."},
      {"See openai.ai or shop.app.", "See openai dot ai or shop dot app."},
      {"Mail me at a_b@mail.co.uk.", "Mail me at a underscore b at mail dot co dot uk."},
      {"Watch it on news.tv tonight.", "Watch it on news dot tv tonight."},
  });
}

// Expansions are in lower case even when they open the sentence, so "Dr. Smith" gives "doctor
// Smith". Mr and Dr work with or without the full stop. In the row that ends with "etc." the full
// stop goes with the abbreviation, so the expected text ends in "et cetera" with no mark after it.
TEST(EnglishGrammarTables, AbbreviationsAndTitles) {
  check_table("abbreviation", {
      {"Dr. Smith and Mr. Jones arrived.", "doctor Smith and mister Jones arrived."},
      {"Mrs. Brown met Ms. Green.", "misses Brown met miz Green."},
      {"Mr Smith and Dr Jones.", "mister Smith and doctor Jones."},
      {"Prof. Lee spoke.", "professor Lee spoke."},
      {"Capt. Kirk and Gen. Patton.", "captain Kirk and general Patton."},
      {"Gov. Newsom and Sen. Warren.", "governor Newsom and senator Warren."},
      {"Rev. King spoke.", "reverend King spoke."},
      {"Apple Inc. and Acme Ltd. agreed.", "Apple incorporated and Acme limited agreed."},
      {"Smith vs. Jones.", "Smith versus Jones."},
      {"Coffee w/ milk.", "Coffee with milk."},
      {"Bring fruit, e.g. apples, pears, etc.", "Bring fruit, for example apples, pears, et cetera"},
      {"Mt. Everest is high.", "mount Everest is high."},
  });
}

// House numbers are read differently from the cardinals above: 123 is "one twenty three", 1600 is
// "sixteen hundred" and 1005 is "ten oh five". "Dr." after a street name is "Drive", where the
// abbreviation table has "doctor" before a surname. The street word keeps its capital.
TEST(EnglishGrammarTables, Address) {
  check_table("address", {
      {"She lives at 123 Main St. in Springfield.", "She lives at one twenty three Main Street in Springfield."},
      {"Send it to 221B Baker Street.", "Send it to two twenty one B Baker Street."},
      {"We met at 1600 Pennsylvania Ave.", "We met at sixteen hundred Pennsylvania Avenue."},
      {"Go to 42 Elm Rd. today.", "Go to forty two Elm Road today."},
      {"It's at 1005 Sunset Blvd.", "It's at ten oh five Sunset Boulevard."},
      {"Turn onto 350 5th Ave. now.", "Turn onto three fifty fifth Avenue now."},
      {"Drive to 7 Oak Dr. tonight.", "Drive to seven Oak Drive tonight."},
      {"Office at 10 Downing Street.", "Office at ten Downing Street."},
      {"Meet at 500 Maple Ln.", "Meet at five hundred Maple Lane."},
  });
}

// An en dash right between two numbers becomes "to", and the percent sign of 10–15% is said once,
// at the end. Both sides of 1990–2005 are read as years. Two rows guard the limits: the hyphen in
// the score 3-1 stays a hyphen, and a dash with spaces around it is left in the text.
TEST(EnglishGrammarTables, Range) {
  check_table("range", {
      {"Prices rose 10–15% this year.", "Prices rose ten to fifteen percent this year."},
      {"Read pages 3–7 tonight.", "Read pages three to seven tonight."},
      {"He ruled 1990–2005.", "He ruled nineteen ninety to two thousand five."},
      {"Ages 18–25 apply.", "Ages eighteen to twenty five apply."},
      {"It won 3-1.", "It won three-one."},
      {"Paris – the capital – is big.", "Paris – the capital – is big."},
  });
}

TEST(EnglishGrammarTables, RomanNumerals) {
  check_table("roman", {
      {"World War II ended in 1945.", "World War two ended in nineteen forty five."},
      {"Read Chapter IV first.", "Read Chapter four first."},
      {"Part I of the book.", "Part one of the book."},
      {"Type II diabetes.", "Type two diabetes."},
      {"Super Bowl LVIII was close.", "Super Bowl fifty eight was close."},
      {"Title IX rules.", "Title nine rules."},
      {"See Section C for details.", "See Section C for details."},
      {"I said I would.", "I said I would."},
      {"Act III opens.", "Act three opens."},
  });
}

// A long text is read sentence by sentence: the same words as each sentence
// alone, joined by one space; a time zone after "p.m." stays with its time,
// and an address's abbreviation keeps the full stop that ends a sentence.
TEST(EnglishGrammarTables, LongTextsReadAsTheirSentences) {
  // These sentences hold full stops that end nothing, in "Jan. 5", "Dr. Smith" and "p.m. EST", so
  // cutting the text at every full stop would change the result. The closing marks vary between
  // full stop, exclamation mark and question mark.
  const std::vector<std::string> sentences = {"I paid $23.50 on Jan. 5, 2024.", "Dr. Smith lives at 123 Main St.",
                                              "Call 555-123-4567 at 3 p.m. EST today!", "It was a 8 hour trip?",
                                              "A 1990s song played."};
  std::string text, expected;
  for (const auto& s : sentences) {
    // Sentences are joined by two spaces here but by one in expected, so the test also requires
    // the wider gap to shrink. The empty check keeps a separator from opening either string.
    text += (text.empty() ? "" : "  ") + s;
    expected += (expected.empty() ? "" : " ") + tn(s);
  }
  // Both sides come from tn, so this shows only that the long text agrees with its parts. The
  // literal checks that follow pin the words.
  EXPECT_EQ(tn(text), expected);
  EXPECT_EQ(tn("Call at 3 p.m. EST today."), "Call at three p m E S T today.");
  // A capital after "St." marks a new sentence, so the full stop stays after "Street". In the next
  // check a lower-case "in" follows and the full stop goes.
  EXPECT_EQ(tn("He lives at 123 Main St. Then he left."), "He lives at one twenty three Main Street. Then he left.");
  EXPECT_EQ(tn("She lives at 123 Main St. in town."), "She lives at one twenty three Main Street in town.");
}

// "a" before the number words the grammar writes follows their sound; the
// article before words the text wrote stays as written.
TEST(EnglishGrammarTables, Article) {
  // The sound decides, not the letter: "one" starts with a vowel letter but keeps "a", while
  // eight, eleven, eighteen and eighty take "an". A capital is kept, so "A 18" becomes "An
  // eighteen". The rows with "a ewe" and "a eagle" have no number after the article and must come
  // back unchanged.
  check_table("article", {
      {"It's a 8 hour trip and a 11 year old car.", "It's an eight hour trip and an eleven year old car."},
      {"A 18 year old won.", "An eighteen year old won."},
      {"It was a 80s song.", "It was an eighties song."},
      {"A 1 euro coin.", "A one euro coin."},
      {"Buy a euro coin.", "Buy a euro coin."},
      {"A European team won.", "A European team won."},
      {"a unicorn and a ewe.", "a unicorn and a ewe."},
      {"It was a 800 page book.", "It was an eight hundred page book."},
      {"a 5 star hotel.", "a five star hotel."},
      {"He got a 8.5 score.", "He got an eight point five score."},
      {"a 8:00 start.", "an eight o'clock start."},
      {"Ask a eagle.", "Ask a eagle."},
  });
}

}  // namespace english_grammar_test
