// Ordinary speech through the C interface, as a caller meets it: what a
// podcast says about money, dates, times, telephone numbers, measures, web
// addresses, years, scores, rooms and quantities comes out in the written
// form a reader expects, and the written form comes back as speech.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"

namespace {

// Drives the C interface in both directions, from spoken words to written form and back, and
// compares whole results exactly. Each test loops over literal pairs, passes the input to one of
// the normalize functions and hands the returned pointer to take, which copies the text and
// releases the original. The fixture calls nemo_clear_rules before each test. The sentence
// functions rewrite the parts they recognise inside running text, while nemo_normalize treats its
// input as one expression.
std::string take(char* s) {
  // Non-fatal on purpose: gtest's fatal ASSERT macros can be used only in functions that return
  // void, and this one returns a string.
  EXPECT_NE(s, nullptr);
  // Building a std::string from a null pointer is undefined, so a null result is reported above
  // and then read as empty text. The caller's comparison still runs and prints which input failed.
  if (s == nullptr) return {};
  // The copy must come before the free, since the characters belong to the buffer that the next
  // line gives back. From here on the test holds only its own string.
  std::string out(s);
  // The buffer was made behind the C interface, so it goes back through that interface and not
  // through free or delete, which may not match how it was allocated.
  nemo_free_string(s);
  return out;
}

// One row of input and expected output. The direction is not stored; it depends on which function
// the loop calls, so spoken and written forms trade places between tests.
struct SentenceCase {
  const char* in;
  const char* out;
};

class EverydaySentences : public ::testing::Test {
 protected:
  // gtest runs this before each TEST_F of the fixture, so the tables start from the same call
  // whatever ran earlier in the process.
  void SetUp() override { nemo_clear_rules(); }
};

// Readings that once cut a number into pieces, added neighbouring numbers,
// swallowed or glued words, or read a phrase with the words around it.
TEST_F(EverydaySentences, NumbersAreReadWholeAndWordsKept) {
  // Rows that pull against each other: "two hundred and fifty four" must join into 254, but "rooms
  // one and two" must stay two numbers. Ten single digits are grouped 3-3-4, giving 123-123-5678.
  // "The one and only" keeps its word, although "take one a day" gets a digit. The vector is a
  // temporary, but the range loop keeps it alive until the loop ends.
  for (const SentenceCase& c : std::vector<SentenceCase>{
           {"two hundred and fifty four", "254"},
           {"one hundred forty seven thousand four hundred fifty one", "147451"},
           {"one two three one two three five six seven eight", "123-123-5678"},
           {"rooms one and two", "rooms 1 and 2"},
           {"the one and only", "the one and only"},
           {"take one a day", "take 1 a day"},
           {"it was twenty twenty", "it was twenty twenty"},
           {"ninety nine ninety nine", "ninety nine ninety nine"},
           {"point five million", ".5 million"},
           {"three point twenty five", "3.25"},
           {"she misses him", "she misses him"},
           {"I paid twenty three dollars to the doctor", "I paid $23 to the doctor"},
           {"ten megawatts", "10 MW"},
           {"in nineteen eighty four we", "in 1984 we"},
           {"one and a half", "1 1/2"},
       }) {
    // take frees each result before the next row is run. The input is streamed in because the diff
    // alone shows only the two outputs.
    EXPECT_EQ(take(nemo_normalize_sentence(c.in)), c.out) << c.in;
  }
  // One expression: read as a whole, or given back as it was.
  for (const SentenceCase& c : std::vector<SentenceCase>{
           {"two hundred and fifty four", "254"},
           {"point five million", ".5 million"},
           {"three point twenty five", "3.25"},
           {"she misses him", "she misses him"},
           {"I paid twenty three dollars to the doctor", "I paid twenty three dollars to the doctor"},
           {"ten megawatts", "10 MW"},
           {"take one a day", "take one a day"},
           {"in nineteen eighty four we", "in nineteen eighty four we"},
           {"ninety nine ninety nine", "ninety nine ninety nine"},
           {"one and a half", "1 1/2"},
           {"Doctor Smith", "Dr. Smith"},
       }) {
    // The same inputs can give other results than above, because this function does not rewrite a
    // part of a phrase. "take one a day" and "in nineteen eighty four we" come back untouched,
    // though the sentence function turns them into "take 1 a day" and "in 1984 we". "ten
    // megawatts" is one whole expression and becomes "10 MW" in both.
    EXPECT_EQ(take(nemo_normalize(c.in)), c.out) << c.in;
  }
  // The opposite direction, on fragments with no closing full stop. "Section C" must keep its
  // letter beside "World War II", and the minus sign has to be read even when it opens the text.
  for (const SentenceCase& c : std::vector<SentenceCase>{
           {"World War II", "World War two"},
           {"Section C", "Section C"},
           {"-1/2", "minus one half"},
           {"50000 people", "fifty thousand people"},
       }) {
    EXPECT_EQ(take(nemo_tn_normalize_sentence(c.in)), c.out) << c.in;
  }
}

// The words around a number often decide its form. "ten to three" after "meet at" is a time, but
// "three to one" after "score was" stays a score. "Doctor" before a name is shortened while "the
// doctor" is not, and "period" becomes a mark at the end of a greeting but stays a word in "trial
// period". A change that helps one row can easily break its counterpart, so run the whole table
// after touching a rule.
TEST_F(EverydaySentences, SpokenToWritten) {
  // Some values are worked out rather than copied: fifteen hundred is 15 times 100, so $1500, and
  // ten to three is ten minutes before 3:00, so 02:50. Hours are padded to two digits. Seven
  // digits are written 3-4 and ten digits 3-3-4, but the four digits of a pin stay together.
  // Spacing is part of the expectation too: "50 %" has a space, while "$23.50" and "10 MB"-style
  // units follow their own rows.
  for (const SentenceCase& c : std::vector<SentenceCase>{
           // Money.
           {"we raised two million dollars last year", "we raised $2 million last year"},
           {"the ticket was twenty three dollars and fifty cents", "the ticket was $23.50"},
           {"our fifteen hundred dollar budget", "our $1500 budget"},
           {"it cost a million dollars", "it cost $1 million"},
           // Years, dates and decades.
           {"it costs nineteen ninety nine a month", "it costs 1999 a month"},
           {"I was born in nineteen eighty four", "I was born in 1984"},
           {"in two thousand and five we moved", "in 2005 we moved"},
           {"on the first of january twenty twenty one", "on 1 january 2021"},
           {"the release is on may fifth", "the release is on may 5"},
           {"back in the nineties we had no phones", "back in the 90s we had no phones"},
           // Times, and scores that are no times.
           {"the meeting is at three thirty p m", "the meeting is at 03:30 p.m."},
           {"let's meet at ten to three", "let's meet at 02:50"},
           {"at a quarter past three", "at 03:15"},
           {"the score was three to one", "the score was 3 to 1"},
           {"they won twenty one to fourteen", "they won 21 to 14"},
           {"it takes five to ten minutes", "it takes 5 to 10 minutes"},
           // Telephone numbers and codes.
           {"my number is five five five one two three four", "my number is 555-1234"},
           {"call me at five five five one two three four five six seven", "call me at 555-123-4567"},
           {"my pin is one two three four", "my pin is 1234"},
           {"agent double oh seven", "agent 007"},
           // Measures.
           {"it weighs five kilograms", "it weighs 5 kg"},
           {"he ran ten kilometers in fifty minutes", "he ran 10 km in 50 minutes"},
           {"the plant makes ten megawatts", "the plant makes 10 MW"},
           {"the file is two hundred megabytes", "the file is 200 MB"},
           {"we drove sixty miles per hour", "we drove 60 mph"},
           {"it was minus five degrees celsius", "it was -5 °C"},
           {"about fifty percent of people agree", "about 50 % of people agree"},
           {"the rate is three point twenty five percent", "the rate is 3.25 %"},
           // Decimals and fractions.
           {"pi is three point one four one five nine", "pi is 3.14159"},
           {"the market grew to point five million", "the market grew to .5 million"},
           {"one and a half hours", "1 1/2 hours"},
           {"two and three quarters cups of flour", "2 3/4 cups of flour"},
           // Quantities, with "a" and "and".
           {"I have two hundred and fifty four followers", "I have 254 followers"},
           {"there were one hundred forty seven thousand four hundred fifty one votes",
            "there were 147451 votes"},
           {"a hundred people came", "100 people came"},
           {"between one hundred and two hundred people", "between 100 and 200 people"},
           {"page three hundred and twelve", "page 312"},
           {"take one a day", "take 1 a day"},
           {"rooms one and two are free", "rooms 1 and 2 are free"},
           {"episode forty two is out", "episode 42 is out"},
           {"nineteen people showed up", "19 people showed up"},
           {"it went up by ninety nine ninety nine", "it went up by ninety nine ninety nine"},
           // Ordinals, and "one" the pronoun.
           {"the twenty first century", "the 21st century"},
           {"he finished third", "he finished 3rd"},
           {"the one and only", "the one and only"},
           {"this one is better", "this one is better"},
           {"one of the things I love", "one of the things I love"},
           // Web addresses.
           {"visit w w w dot example dot com", "visit www.example.com"},
           {"check out example dot com today", "check out example.com today"},
           {"email me at john at example dot com", "email me at john@example.com"},
           // Titles and words that are also marks.
           {"I spoke with Doctor Smith yesterday", "I spoke with Dr. Smith yesterday"},
           {"we met Misses Robinson at the party", "we met Mrs. Robinson at the party"},
           {"She misses London every day", "She misses London every day"},
           {"I paid twenty three dollars to the doctor", "I paid $23 to the doctor"},
           {"look at this dot product", "look at this dot product"},
           {"the trial period ended", "the trial period ended"},
           {"hello comma how are you period", "hello , how are you ."},
           // Words that stay words.
           {"we have zero tolerance", "we have zero tolerance"},
           {"Twelve angry men", "Twelve angry men"},
       }) {
    EXPECT_EQ(take(nemo_normalize_sentence(c.in)), c.out) << c.in;
  }
}

// The wording here is not the wording of the English grammar tables, so rows cannot be copied from
// one file to the other. This interface says "three hundred and forty five", "ten thirty AM" and
// "one and a half", where those tables expect "three hundred forty five", "p m" and "one and one
// half". It also keeps the comma in "january fifth, nineteen ninety", which the date table there
// drops.
TEST_F(EverydaySentences, WrittenToSpoken) {
  // Several rows settle how a bare number is read: 1945 after "in" is a year, 12345 is a quantity,
  // and 007 is read digit by digit so that its zeros are not lost. Roman numerals after a king's
  // name become ordinals, so Louis XIV is "fourteenth", while Phase II is "two". In 3/14/2015 the
  // 14 can only be the day. In "$25-$40" both amounts carry their own "dollars".
  for (const SentenceCase& c : std::vector<SentenceCase>{
           {"World War II ended in 1945.", "World War two ended in nineteen forty five."},
           {"Phase II starts in 2025.", "Phase two starts in twenty twenty five."},
           {"See Section C for details.", "See Section C for details."},
           {"Part I of the book.", "Part one of the book."},
           {"Louis XIV built Versailles.", "Louis fourteenth built Versailles."},
           {"Henry VIII had 6 wives.", "Henry eighth had six wives."},
           {"We had 50000 people at the show.", "We had fifty thousand people at the show."},
           {"The code is 12345.", "The code is twelve thousand three hundred and forty five."},
           {"The population is 7000000000.", "The population is seven billion."},
           {"Agent 007 is back.", "Agent zero zero seven is back."},
           {"Apple sold 1000000 phones.", "Apple sold one million phones."},
           {"He scored 2,345 points.", "He scored two thousand three hundred and forty five points."},
           {"Room 101 is on the left.", "Room one hundred and one is on the left."},
           {"Chapter 3 starts here.", "Chapter three starts here."},
           {"Apollo 11 landed in 1969.", "Apollo eleven landed in nineteen sixty nine."},
           {"The temperature dropped by -1/2 a degree.", "The temperature dropped by minus one half a degree."},
           {"Take 1/2 cup of sugar.", "Take one half cup of sugar."},
           {"Mix 1 1/2 cups of flour.", "Mix one and a half cups of flour."},
           {"I paid $1,500 for 2 tickets.", "I paid one thousand five hundred dollars for two tickets."},
           {"It costs $19.99 a month.", "It costs nineteen dollars ninety nine cents a month."},
           {"We raised $2.5M last year.", "We raised two point five million dollars last year."},
           {"Tickets cost $25-$40.", "Tickets cost twenty five dollars to forty dollars."},
           {"In 2020, we paid $3.", "In twenty twenty, we paid three dollars."},
           {"The meeting is at 10:30am.", "The meeting is at ten thirty AM."},
           {"My flight is at 7:45 pm.", "My flight is at seven forty five PM."},
           {"Meet me at 9:05 a.m.", "Meet me at nine oh five AM."},
           {"We met at 3pm on Jan. 5.", "We met at three PM on january fifth."},
           {"He was born on January 5, 1990.", "He was born on january fifth, nineteen ninety."},
           {"On 3/14/2015 we met.", "On march fourteenth twenty fifteen we met."},
           {"The Super Bowl was on Feb. 11, 2024.", "The Super Bowl was on february eleventh, twenty twenty four."},
           {"She was born in 1905.", "She was born in nineteen oh five."},
           {"We moved here in 2005.", "We moved here in two thousand five."},
           {"Back in the 1990s we had no phones.", "Back in the nineteen nineties we had no phones."},
           {"Call me at (555) 123-4567.", "Call me at five five five, one two three, four five six seven."},
           {"It's 72°F outside.", "It's seventy two degrees Fahrenheit outside."},
           {"She ran 5 km in 25 minutes.", "She ran five kilometers in twenty five minutes."},
           {"It weighs 2.5 kg.", "It weighs two point five kilograms."},
           {"Speed limit is 60 km/h.", "Speed limit is sixty kilometers per hour."},
           {"The file is 10 MB.", "The file is ten megabytes."},
           {"I'm 6 ft tall.", "I'm six feet tall."},
           {"About 50% of people agree.", "About fifty percent of people agree."},
           {"Up 3.5% from last year.", "Up three point five percent from last year."},
           {"Pi is about 3.14.", "Pi is about three point one four."},
           {"Version 2.0 is out.", "Version two point zero is out."},
           {"The 21st century is here.", "The twenty first century is here."},
           {"The 2nd round starts at 8pm.", "The second round starts at eight PM."},
           {"Visit www.example.com for more.", "Visit WWW dot example dot com for more."},
           {"Email me at jane.doe@example.com today.", "Email me at jane dot doe at example dot com today."},
           {"Dr. Smith lives at 123 Main St.", "doctor Smith lives at one twenty three Main Street."},
           {"Mr. Jones and Mrs. Jones arrived.", "mister Jones and misses Jones arrived."},
           {"Use the mp3 file.", "Use the mp three file."},
       }) {
    // The comparison is exact, so lower-case months and titles, as in "january" and "doctor", are
    // part of what callers are promised by these rows.
    EXPECT_EQ(take(nemo_tn_normalize_sentence(c.in)), c.out) << c.in;
  }
}

}  // namespace
