// Inverse normalization of everyday speech, one table of sentences per class,
// through nemo_normalize_sentence as a transcript meets it. Each table reports
// how many of its cases read right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/itn/en/icu_spellout.h"
#include "voxlet/itn/nemo_normalization.h"

namespace spoken_sentences_test {

// Passes one sentence through the C interface and returns it as a std::string. The result is
// copied before nemo_free_string releases the buffer, so callers hold no library memory. A null
// result becomes "<NULL>", since building a std::string from a null pointer is undefined; the case
// then fails as an ordinary mismatch that shows which sentence got no answer.
std::string itn(const std::string& text) {
  char* r = nemo_normalize_sentence(text.c_str());
  if (r == nullptr) return "<NULL>";
  std::string out(r);
  nemo_free_string(r);
  return out;
}

// One row of a table. Both strings are literals, and the written form is compared byte for byte,
// so spacing, case and punctuation count.
struct Case {
  const char* spoken;
  const char* written;
};

// Shared by all the tests here. The tables state what the normalizer does with no rules added, so
// each test starts by clearing them instead of relying on the order in which tests run.
class SpokenSentences : public ::testing::Test {
 protected:
  void SetUp() override { nemo_clear_rules(); }

  // Runs each row and counts the exact matches. EXPECT_EQ lets the loop go on after a mismatch, so
  // one run lists every wrong row and the total printed at the end covers the whole table.
  static void check_table(const char* name, const std::vector<Case>& cases) {
    std::size_t right = 0;
    for (const Case& c : cases) {
      const std::string got = itn(c.spoken);
      EXPECT_EQ(got, c.written) << name << ": " << c.spoken;
      if (got == c.written) ++right;
    }
    std::printf("[ table ] en itn %s: %zu of %zu read right\n", name, right, cases.size());
  }
};

// Large numbers as ICU says them, in a sentence, read back whole: every
// scale word up to the trillions, with the groups below them (within the
// sentence reader's span of 16 words). A round count of a scale keeps its
// scale word.
TEST_F(SpokenSentences, LargeCardinalsReadWholeAgainstIcu) {
  // The numbers leave gaps between their groups of three digits: 101000101000101 has no billions
  // and no thousands, so its zeros are never spoken and must come from the place of each scale
  // word. 7000000000001 is the extreme case, "seven trillion one".
  for (int64_t n : {4200000000000LL, 7000000000001LL, 900000000000999LL, 12000345000678LL, 2000000000100LL,
                    3500000LL, 101000101000101LL, 15000000000000LL + 30}) {
    const std::string spoken = voxlet::itn::oracle::icu_spellout(n);
    EXPECT_EQ(itn("they owe " + spoken + " in total"), "they owe " + std::to_string(n) + " in total") << spoken;
  }
  // Kept out of the loop because the loop expects plain digits, while an exact trillion is written
  // with its scale word.
  EXPECT_EQ(itn("they owe " + voxlet::itn::oracle::icu_spellout(1000000000000LL) + " in total"),
            "they owe 1 trillion in total");
}

// Numbers of more words than the sentence reader's span, as ICU says them
// (seeded, up to the quadrillions), read whole in a sentence and alone; the
// span limit of one still reads each word on its own.
TEST_F(SpokenSentences, CardinalsOfMoreWordsThanTheSpanReadWhole) {
  // The standard fixes this engine's output for a given seed, and the plain remainder below keeps
  // it so: the same numbers are drawn on every platform.
  std::mt19937_64 rng(0x5eed1617);
  int right = 0, tried = 0;
  while (tried < 200) {
    // The remainder is below ten to the eighteenth, so it fits int64_t and has at most six groups
    // of three digits.
    const int64_t n = static_cast<int64_t>(rng() % 1000000000000000000ULL);
    const std::string spoken = voxlet::itn::oracle::icu_spellout(n);
    // Words are counted as spaces plus one. A number of sixteen words or fewer is drawn again
    // without raising tried, so the loop ends with exactly 200 long ones. 111111111111111111 would
    // pass: five groups of "one hundred eleven" with a scale word make 20 words, and the last
    // group makes 23.
    if (std::count(spoken.begin(), spoken.end(), ' ') + 1 <= 16) continue;
    ++tried;
    const std::string want = "they owe " + std::to_string(n) + " in total";
    const std::string got = itn("they owe " + spoken + " in total");
    EXPECT_EQ(got, want) << spoken;
    // With its unit, as a shorter number is ("two hundred kilograms" "200 kg").
    const std::string weighed = itn("it weighs " + spoken + " kilograms");
    EXPECT_EQ(weighed, "it weighs " + std::to_string(n) + " kg") << spoken;
    // A number scores only when all three readings agree: in the sentence, alone and with its
    // unit.
    right += got == want && itn(spoken) == std::to_string(n) && weighed == "it weighs " + std::to_string(n) + " kg";
  }
  std::printf("[ table ] en itn cardinals of more than sixteen words: %d of %d read right\n", right, tried);
  // Called directly because itn() takes no options, so the buffer has to be freed here. ASSERT_NE
  // leaves the test before a null could reach std::string. Only the absence of "234" is checked,
  // not the exact wording.
  char* one = nemo_normalize_sentence_with_options("two hundred thirty four billion", 0, 1, 0);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(std::string(one).find("234"), std::string::npos) << one;
  nemo_free_string(one);
}

// A number with a single scale word keeps it ("200 billion"), while one that goes on below its
// scale is written out: seven million three hundred thousand is 7300000. Five sextillion is past
// the range of int64_t and is expected in digits. Idioms and doubtful runs such as "ninety nine
// ninety nine" stay in words.
TEST_F(SpokenSentences, Cardinal) {
  check_table("cardinal", {
      {"four trillion two hundred billion", "4200000000000"},
      {"the debt is four trillion two hundred billion", "the debt is 4200000000000"},
      {"one trillion", "1 trillion"},
      {"two hundred billion", "200 billion"},
      {"three quadrillion five hundred trillion", "3500000000000000"},
      {"five sextillion", "5000000000000000000000"},
      {"one billion two hundred million people", "1200000000 people"},
      {"seven million three hundred thousand", "7300000"},
      {"I have two hundred and fifty four followers", "I have 254 followers"},
      {"a hundred people came", "100 people came"},
      {"nineteen people showed up", "19 people showed up"},
      {"episode forty two is out", "episode 42 is out"},
      {"we sold three thousand copies", "we sold 3 thousand copies"},
      {"about twelve thousand five hundred fans", "about 12500 fans"},
      {"minus forty degrees", "-40 degrees"},
      {"rooms one and two are free", "rooms 1 and 2 are free"},
      {"the one and only", "the one and only"},
      {"it went up by ninety nine ninety nine", "it went up by ninety nine ninety nine"},
      {"one hundred forty seven thousand four hundred fifty one votes", "147451 votes"},
      {"six billion four hundred fifty million", "6450000000"},
  });
}

// The sign moves in front of the amount and a single scale word stays behind it. Cents alone get a
// zero before the point, and "fifteen hundred" is 15 times 100, so $1500.
TEST_F(SpokenSentences, Money) {
  check_table("money", {
      {"we raised two million dollars last year", "we raised $2 million last year"},
      {"the ticket was twenty three dollars and fifty cents", "the ticket was $23.50"},
      {"it cost a million dollars", "it cost $1 million"},
      {"they spent four trillion two hundred billion dollars", "they spent $4200000000000"},
      {"a budget of two point five billion dollars", "a budget of $2.5 billion"},
      {"it costs fifty cents", "it costs $0.50"},
      {"our fifteen hundred dollar budget", "our $1500 budget"},
  });
}

// Grouping follows the count of digits after the country code: ten give 207-946-0958, nine give
// 123-456789, seven give 123-4567. "Forty four" and "four four" must lead to the same +44. The
// last rows guard the other side: a four-digit pin stays unbroken, and "plus" between two numbers
// is a sum.
TEST_F(SpokenSentences, Telephone) {
  check_table("telephone", {
      {"call plus forty four two zero seven nine four six zero nine five eight",
       "call +44 207-946-0958"},
      {"call plus four four two zero seven nine four six zero nine five eight", "call +44 207-946-0958"},
      {"call me at plus one five five five one two three four five six seven", "call me at +1 555-123-4567"},
      {"dial plus thirty three one two three four five six seven eight nine now",
       "dial +33 123-456789 now"},
      {"ring plus three five three one two three four five six seven", "ring +353 123-4567"},
      {"my number is five five five one two three four", "my number is 555-1234"},
      {"call me at five five five one two three four five six seven", "call me at 555-123-4567"},
      {"call five five five one two three four five six seven extension two oh four",
       "call 555-123-4567 ext. 204"},
      {"call five five five one two three four extension twelve", "call 555-1234 extension 12"},
      {"dial one eight hundred five five five one two one two", "dial 1-800-555-1212"},
      {"call eight hundred five five five zero one nine nine", "call 800-555-0199"},
      {"my pin is one two three four", "my pin is 1234"},
      {"two plus forty four is forty six", "2 + 44 is 46"},
  });
}

// The words around the digits decide the grouping: the same nine digits are 123-45-6789 as a
// social security number but 123456789 as a code. Leading zeros are kept, as in 007.
TEST_F(SpokenSentences, DottedAndGroupedNumbers) {
  check_table("dotted and grouped", {
      {"the server is at one nine two dot one six eight dot one dot one",
       "the server is at 192.168.1.1"},
      {"ping ten dot zero dot zero dot one please", "ping 10.0.0.1 please"},
      {"use two fifty five dot two fifty five dot two fifty five dot zero", "use 255.255.255.0"},
      {"my social security number is one two three four five six seven eight nine",
       "my social security number is 123-45-6789"},
      {"his ssn is nine eight seven six five four three two one", "his ssn is 987-65-4321"},
      {"the card number is four one one one one one one one one one one one one one one one",
       "the card number is 4111 1111 1111 1111"},
      {"the code is one two three four five six seven eight nine", "the code is 123456789"},
      {"agent double oh seven", "agent 007"},
  });
}

// Spelled letters before a number join into one capitalized code, but a lone letter is left as it
// is: "plan b", "vitamin b", and the article in "one a day".
TEST_F(SpokenSentences, LetterAndDigitCodes) {
  check_table("codes", {
      {"my flight is b a two four five", "my flight is BA 245"},
      {"it has an r t x forty ninety inside", "it has an RTX 4090 inside"},
      {"plug it into the u s b three port", "plug it into the USB 3 port"},
      {"the screen is nineteen twenty x ten eighty", "the screen is 1920x1080"},
      {"I got a p s five", "I got a PS 5"},
      {"plan b two weeks later", "plan b 2 weeks later"},
      {"take one a day", "take 1 a day"},
      {"vitamin b twelve", "vitamin b 12"},
      {"i have two cats", "i have 2 cats"},
  });
}

// Some rows differ only by context: "fifth" after a month loses its ending, while "twenty first"
// before "century" keeps it as 21st. In the address, only the second "at" becomes the sign.
TEST_F(SpokenSentences, MeasureDateTimeAndMore) {
  check_table("other classes", {
      {"it weighs five kilograms", "it weighs 5 kg"},
      {"we drove sixty miles per hour", "we drove 60 mph"},
      {"about fifty percent of people agree", "about 50 % of people agree"},
      {"I was born in nineteen eighty four", "I was born in 1984"},
      {"the release is on may fifth", "the release is on may 5"},
      {"back in the nineties we had no phones", "back in the 90s we had no phones"},
      {"the meeting is at three thirty p m", "the meeting is at 03:30 p.m."},
      {"pi is three point one four one five nine", "pi is 3.14159"},
      {"the twenty first century", "the 21st century"},
      {"email me at john at example dot com", "email me at john@example.com"},
      {"one and a half hours", "1 1/2 hours"},
  });
}

}  // namespace spoken_sentences_test

namespace spoken_sentences_test {

// A number after the word for what it numbers is that thing's number, never a
// clock time: rooms, extensions, flights and gates said as people say them,
// "four oh two" (a zero said "oh") or "nine fifteen" (two groups), drawn
// from a seed. Without such a word the same words are still a time, and a
// period of the day still makes one.
TEST_F(SpokenSentences, ANumberAfterWhatItNumbersStaysANumber) {
  static const char* kOnes[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  static const char* kTens[] = {"ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                                "seventeen", "eighteen", "nineteen"};
  std::mt19937 rng(4021);
  // These ranges must match the arrays above: one draws 1 to 9 and is used less one as an index
  // into kOnes, teen draws 0 to 9 and indexes kTens directly, where entry t says 10 + t.
  std::uniform_int_distribution<int> one(1, 9), teen(0, 9), shape(0, 1);
  int right = 0, total = 0;
  for (const char* noun : {"room", "extension", "flight", "gate"}) {
    for (int k = 0; k < 6; ++k) {
      const int head = one(rng);
      std::string spoken = kOnes[head - 1];
      std::string digits = std::to_string(head);
      if (shape(rng) == 0) {
        // With head 4 and d 2 this says "four oh two" and expects 402. The written "0" stands for
        // the "oh"; without it the digits would be 42.
        const int d = one(rng);
        spoken += std::string(" oh ") + kOnes[d - 1];
        digits += "0" + std::to_string(d);
      } else {
        // With head 9 and t 5 this says "nine fifteen" and expects 9 followed by 10 + 5, so 915.
        const int t = teen(rng);
        spoken += std::string(" ") + kTens[t];
        digits += std::to_string(10 + t);
      }
      const std::string got = itn("please go to " + std::string(noun) + " " + spoken + " now");
      const std::string want = "please go to " + std::string(noun) + " " + digits + " now";
      EXPECT_EQ(got, want);
      right += got == want;
      ++total;
    }
  }
  std::printf("[ table ] en itn numbered things: %d of %d read right\n", right, total);
  // The counterpart of the loop: with no numbered thing directly before them, the same words are a
  // time. "Flight" in the second sentence is parted from the number by a verb, so it must not
  // claim it.
  EXPECT_EQ(itn("meet me at four oh two"), "meet me at 04:02");
  EXPECT_EQ(itn("the flight leaves at nine fifteen p m"), "the flight leaves at 09:15 p.m.");
}

}  // namespace spoken_sentences_test
