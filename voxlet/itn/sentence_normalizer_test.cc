// The drivers: cutting and rejoining, span search, rule order, and the
// sentence and single-expression cases of each family through the drivers.
#include "voxlet/itn/sentence_normalizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/custom_rules/custom_rules.h"

namespace voxlet::itn {
namespace {

// One row of a driver table: the input text and the exact output expected. The loops stream the
// input on failure, since the rows of one table share a single assertion line.
struct Case {
  const char* in;
  const char* out;
};

// The user rule list outlives a single test because it is shared by the whole process. Clearing it
// on both sides keeps rules added here out of later tests, and rules left by earlier ones out of
// these.
class Drivers : public ::testing::Test {
 protected:
  void SetUp() override { custom_rules::clear_rules(); }
  void TearDown() override { custom_rules::clear_rules(); }
};

// Writes each token as [space|text], so one string comparison checks both where a word was cut and
// which piece kept the space before it.
std::string tokens_of(std::string_view s) {
  std::string out;
  for (const Pretoken& t : pretokenize(s)) out += "[" + t.space_before + "|" + t.text + "]";
  return out;
}

TEST_F(Drivers, PretokenizeCutsEdgesAndInnerBreaks) {
  // Edge marks are peeled from both ends one at a time. The hyphen is neither an edge nor an inner
  // break, so "twenty-three" stays one token.
  EXPECT_EQ(tokens_of("(twenty-three),"), "[|(][|twenty-three][|)][|,]");
  // The apostrophe cuts inside a word although it is no edge mark; the pieces after the first
  // carry no space, so rejoining restores "don't".
  EXPECT_EQ(tokens_of("don't"), "[|don][|'][|t]");
  EXPECT_EQ(tokens_of("a  \t b"), "[|a][ |b]");
  // A word made of edge marks alone has no middle to gather, so each mark becomes a token and only
  // the first takes the space.
  EXPECT_EQ(tokens_of("hi ..."), "[|hi][ |.][|.][|.]");
  EXPECT_EQ(tokens_of("x §2 1990–2000"), "[|x][ |§][|2][ |1990][|–][|2000]");
  // The no-break space and the ideographic space count as white space too, so no word is left and
  // no token comes out.
  EXPECT_EQ(tokens_of(" \u00A0\u3000 "), "");
  // A mark with a combining accent is a character of its own, not the mark.
  EXPECT_EQ(tokens_of("(e\u0301)"), "[|(][|e\u0301][|)]");
  EXPECT_EQ(tokens_of("x)\u0301"), "[|x)\u0301]");
  EXPECT_EQ(tokens_of("a!\u0301b"), "[|a!\u0301b]");
  // The thumb and its skin tone are one grapheme of two code points. It must never be split, while
  // the plain mark after it is still cut off.
  EXPECT_EQ(tokens_of("\U0001F44D\U0001F3FD!"), "[|\U0001F44D\U0001F3FD][|!]");
  // Rejoining every token gives the text back with single spaces.
  for (const char* s : {"  Hello,   (world)!  ", "don't stop", "a.b.c? yes!"}) {
    std::string joined;
    for (const Pretoken& t : pretokenize(s)) joined += t.space_before + t.text;
    std::string expect;
    bool space = false;
    for (char c : std::string_view(s)) {
      // A space is only remembered here and written before the next character, so runs shrink to
      // one space and leading or trailing ones vanish, as in the tokens.
      if (c == ' ') {
        space = !expect.empty();
      } else {
        if (space) expect += ' ';
        space = false;
        expect += c;
      }
    }
    EXPECT_EQ(joined, expect) << s;
  }
}

TEST_F(Drivers, RejoiningPutsASpaceAfterClosers) {
  // A space is added only when a piece with no space of its own starts with an ASCII letter or
  // digit and the output ends in a closer. "wow!really" is cut at the mark and gains one; "a.b" is
  // never cut, because a full stop breaks a word only at its edges.
  for (const Case& c : std::vector<Case>{
           {"wow!really", "wow! really"}, {"1990–2000", "1990– 2000"}, {"(a)b", "(a) b"},
           {"a.b", "a.b"}, {"  spaced   out  ", "spaced out"}, {"", ""}, {" \t\n ", ""}}) {
    EXPECT_EQ(normalize_sentence_inner(c.in, 16, false, false), c.out) << c.in;
  }
  EXPECT_EQ(tn_normalize_sentence_with_max_span(" \t ", 16), "");
}

TEST_F(Drivers, ItnSentences) {
  // Words such as "dot" and "period" are marks or plain words depending on their neighbours. "the
  // end dot" has nothing after it, so the mark is written; in "look at this dot product" ordinary
  // words stand on both sides and it stays a word.
  for (const Case& c : std::vector<Case>{
           {"I paid twenty three dollars", "I paid $23"},
           {"twenty   three", "23"},
           {"on the first of january twenty twenty we met", "on 1 january 2020 we met"},
           {"meet at three thirty p m sharp", "meet at 03:30 p.m. sharp"},
           {"it weighs five kilograms", "it weighs 5 kg"},
           {"pi is three point one four", "pi is 3.14"},
           {"hello period", "hello ."},
           {"Doctor Smith", "Dr. Smith"},
           {"the twenty first century", "the 21st century"},
           {"three quarters of it", "3/4 of it"},
           {"mail bob at example dot com", "mail bob@example.com"},
           {"john seven at example dot com", "john7@example.com"},
           {"write to bob at example dot org today", "write to bob@example.org today"},
           {"one two three", "123"},
           {"zero", "zero"},
           {"Twelve angry men", "Twelve angry men"},
           {"look at this dot product", "look at this dot product"},
           {"two plus two", "2 + 2"},
           {"the end dot", "the end ."},
           {"dot com bubble", "dot com bubble"},
       }) {
    EXPECT_EQ(normalize_sentence_inner(c.in, 16, false, false), c.out) << c.in;
  }
}

TEST_F(Drivers, ItnSentenceWordLimitAndOptions) {
  // A number is read whole, however many words it takes; a span limit too
  // short for it leaves it as words rather than reading it in pieces.
  EXPECT_EQ(normalize_sentence_inner("x nine hundred ninety nine thousand nine hundred ninety nine",
                                     16, false, false),
            "x 999999");
  // The number is nine words long, so a span of four never covers its run whole. The longer reach
  // for number runs is given only when the limit is at least kSentenceSpan.
  EXPECT_EQ(normalize_sentence_inner("x nine hundred ninety nine thousand nine hundred ninety nine",
                                     4, false, false),
            "x nine hundred ninety nine thousand nine hundred ninety nine");
  EXPECT_EQ(normalize_sentence_inner("twenty three", 1, false, false), "twenty three");
  // A limit of 0 is raised to 1, so it behaves as the line above: each word is offered alone, and
  // neither is a whole number run.
  EXPECT_EQ(normalize_sentence_inner("twenty three", 0, false, false), "twenty three");
  EXPECT_EQ(normalize_sentence_inner("the second one", 16, false, false), "the 2nd one");
  EXPECT_EQ(normalize_sentence_inner("the second one", 16, false, true), "the second one");
  EXPECT_EQ(normalize_sentence_inner("page one", 16, false, true), "page 1");
  // The test for "second" lowercases the span first, so the option keeps the capitalised word too.
  EXPECT_EQ(normalize_sentence_inner("wait a Second", 16, false, true), "wait a Second");
  // keep_second holds back only a span that is the single word "second"; as part of a longer
  // ordinal it is still read.
  EXPECT_EQ(normalize_sentence_inner("twenty second", 16, false, true), "22nd");
  // The plain cardinal reading takes no such pair of numbers, and a run is read whole or not at
  // all, so it is not split into 99 and 99. The aviation reading below joins the pairs into 9999.
  EXPECT_EQ(normalize_sentence_inner("flight ninety nine ninety nine", 16, false, false),
            "flight ninety nine ninety nine");
  EXPECT_EQ(normalize_sentence_inner("flight ninety nine ninety nine", 16, true, false), "flight 9999");
  // With aviation on, the cardinal rule is asked before dates and clock times, so a year-like pair
  // reaches it first.
  EXPECT_EQ(normalize_sentence_inner("twenty twenty", 16, true, false), "2020");
}

TEST_F(Drivers, ItnSingleExpression) {
  // No span search happens here: the trimmed text is offered whole to each family in a fixed
  // order, cardinals last, and comes back trimmed but otherwise unchanged when none takes it.
  for (const Case& c : std::vector<Case>{
           {"  five five five one two three four ", "555-1234"},
           {"F sixteen", "F16"},
           {"twenty three.", "23 ."},
           {"r t x forty ninety", "RTX 4090"},
           {"one two three", "123"},
           {"nothing to see", "nothing to see"},
           {"one thousand two hundred thirty four", "1234"},
           {"", ""},
       }) {
    EXPECT_EQ(normalize_inner(c.in), c.out) << c.in;
  }
}

TEST_F(Drivers, TnSentencesAndExpressions) {
  // Several rows pin what must stay as it is: "DC" and the words "In" and "I" are not expanded,
  // and a comma after an amount remains punctuation while the one inside "12,345" belongs to the
  // number.
  for (const Case& c : std::vector<Case>{
           {"Dr. Smith paid $23.50 on January 5, 2020 at 3:30pm.",
            "doctor Smith paid twenty three dollars fifty cents on january fifth, twenty twenty at three thirty PM."},
           {"I live at 123 Main St, Springfield, IL 62704",
            "I live at one twenty three Main Street, Springfield, Illinois six two seven zero four"},
           {"Henry VIII had 6 wives", "Henry eighth had six wives"},
           {"Washington DC is big", "Washington DC is big"},
           {"In this section I explain", "In this section I explain"},
           {"the B-52 flew", "the B-fifty two flew"},
           {"He said ``hi''", "He said \"hi''"},
           {"it is 5-10 kg", "it is five to ten kilograms"},
           {"It costs $5.", "It costs five dollars."},
           {"In 2020, we paid $3, then 12,345, then $1,000.", "In twenty twenty, we paid three dollars, then twelve thousand three hundred and forty five, then one thousand dollars."},
       }) {
    EXPECT_EQ(tn_normalize_sentence_with_max_span(c.in, 16), c.out) << c.in;
  }
  EXPECT_EQ(tn_normalize("  1234 "), "twelve thirty four");
  // The single-expression call leaves this token alone, whereas the sentence table above expects
  // its digits to be spoken.
  EXPECT_EQ(tn_normalize("B-52"), "B-52");
  EXPECT_EQ(tn_normalize("$5"), "five dollars");
  EXPECT_EQ(tn_normalize("no numbers"), "no numbers");
  // A span that no rule reads gives no value, unlike tn_normalize, which hands the text back; the
  // two results must not be confused.
  EXPECT_EQ(tn_parse_span(""), std::nullopt);
}

// The telephone rule's own row is reachable through the sentence driver.
TEST_F(Drivers, TnLocalTelephoneNumberReadsAsTelephone) {
  EXPECT_EQ(tn_normalize_sentence_with_max_span("Call 555-1234 now", 16),
            "Call five five five, one two three four now");
  EXPECT_EQ(tn_normalize("555-1234"), "five five five, one two three four");
  // Three digits, a hyphen and four digits have the same shape as the local number above, yet this
  // must be read as two numbers.
  EXPECT_EQ(tn_normalize_sentence_with_max_span("pages 100-1000", 16), "pages one hundred - one thousand");
}

TEST_F(Drivers, UserRulesComeFirstAndMatchWholeSpans) {
  custom_rules::add_rule("new york", "NYC");
  custom_rules::add_rule("twenty three", "XXIII");
  EXPECT_EQ(normalize_sentence_inner("I love New York", 16, false, false), "I love NYC");
  // Pretokenizing reduces the double space to one before the rule is asked, so the phrase matches.
  // The single-expression call below only trims the ends, so there the double space prevents a
  // match.
  EXPECT_EQ(normalize_sentence_inner("I love new  york", 16, false, false), "I love NYC");
  EXPECT_EQ(normalize_sentence_inner("twenty three", 16, false, false), "XXIII");
  EXPECT_EQ(normalize_inner(" NEW YORK "), "NYC");
  EXPECT_EQ(normalize_inner("new  york"), "new  york");
  // An empty written form: the whole expression becomes empty, while in a
  // sentence the span stays as it is and the built-in rules keep off it.
  custom_rules::add_rule("five", "");
  EXPECT_EQ(normalize_inner("five"), "");
  // The rule's empty result ends the chain at once, so the cardinal rule is never asked for this
  // span; the span search then rejects the empty text and copies the word through.
  EXPECT_EQ(normalize_sentence_inner("five", 16, false, false), "five");
  // Normalization ignores user rules.
  EXPECT_EQ(tn_normalize("new york"), "new york");
}

// The vocabulary filter only spares work: over random sentences of number,
// unit, date, time, money and address words mixed with ordinary words it
// gives what asking every family gives. (ITN_FILTER_ROUNDS runs longer.)
TEST_F(Drivers, VocabularyFilterChangesNoResult) {
  // Entries of several words make phrases that single random words would rarely form. Others glue
  // words together, change case or attach punctuation, so that the filter also meets tokens that
  // differ from its plain vocabulary.
  const std::vector<std::string> words = {
      "one", "two", "three", "five", "twelve", "twenty", "forty", "ninety", "hundred", "thousand",
      "million", "a", "and", "o", "oh", "zero", "first", "second", "twenty first", "fifth",
      "hundredth", "half", "halves", "quarter", "quarters", "thirds", "point", "minus", "negative",
      "dollars", "dollar", "cents", "won", "yen", "yuan", "united states", "kilograms", "meters",
      "per", "hour", "square", "feet", "cubic", "c c", "percent", "miles per hour", "degrees celsius",
      "january", "may", "the", "of", "b c", "a d", "eighties", "nineteen", "p m", "a m", "e s t",
      "o'clock", "to", "past", "in the morning", "at", "dot", "com", "w w w", "h t t p s colon slash slash",
      "underscore", "period", "comma", "doctor", "misses", "cat five e", "ssn", "is", "hello",
      "Twelve", "fivemillion", "nineteeneighties", "second.", "(three)", "x", "f", "minutes",
      "double", "triple", "plus", "Smith", "Doctor", "Misses", "London", "people", "this", "only",
      "another", ".", "a quarter past", "point five million", "one and a half", "seventy", "oh",
      "version", "example", "dash", "product"};
  const char* rounds_env = std::getenv("ITN_FILTER_ROUNDS");
  const int rounds = rounds_env ? std::atoi(rounds_env) : 3000;
  // The seed depends only on the round count, so a failure repeats when run with the same count.
  // 3000 rounds seed with 3011; another count draws different sentences, not a continuation of
  // these.
  std::mt19937 rng(11 + static_cast<unsigned>(rounds));
  for (int i = 0; i < rounds; ++i) {
    std::string sentence;
    int n = 1 + static_cast<int>(rng() % 12);
    // The plain remainder is used because the generator's raw sequence is fixed by the C++
    // standard, while the library's distributions may differ between platforms.
    for (int k = 0; k < n; ++k) sentence += (k ? " " : "") + words[rng() % words.size()];
    // Both modes are compared, since aviation changes the cardinal reading as well as its place in
    // the rule order.
    for (bool aviation : {false, true}) {
      // The last argument alone differs: true turns the filter off. An ASSERT stops at the first
      // mismatch and prints the sentence that caused it.
      ASSERT_EQ(detail::normalize_sentence_checked(sentence, 16, aviation, false, false),
                detail::normalize_sentence_checked(sentence, 16, aviation, false, true))
          << sentence;
    }
  }
}

// Spans without a digit skip the number rules of normalization, and long
// spans skip the rules that read a few words at most; over random
// sentences that gives what offering every span to every family gives.
TEST_F(Drivers, DigitFilterChangesNoNormalization) {
  // Some entries hold one expression already cut by spaces, such as "1 3 / 4" or "- 5", and others
  // are halves that may meet by chance, such as "(555) 123" and "4567". They try the rules that
  // read across several tokens.
  const std::vector<std::string> words = {
      "5", "$5", "5 kg", "kg", "3:30pm", "pm", "Jan", "January", "5,", "2020", "1980s", "'90s",
      "Dr.", "U.S.A.", "Chapter", "IV", "Louis", "XIV", "a*b=c", "x", "=", "y", "jane@example.com",
      "example.com", "www.example.com", "yes/no", "mp3", "R&D", "C#", "B-52", "555-1234", "(555)",
      "123-4567", "123", "Main", "St", "Ave,", "IL", "62704", "1/2", "2", "mid-1990s", "the", "5th",
      "of", "March", "44", "B.C.", "ad", "3Q2021", "hello", "world", "-", "+", "10x20", "m2",
      "60", "km/h", "$1.5M/yr", "#1", "€5", "e.g.", "401(k)", "tv", "TCP/IP", "and/or", "``q''",
      "$ 5", "million", "/", "hr", ":", "30", "a.m.", "e.s.t", ",", "sq", "ft", "3 /4", "1 3 / 4", "x",
      "Q", "+1", "(555) 123", "4567", "N", "42nd", "Springfield", "TX", "=", "4", "- 5",
      "War", "II", "Section", "C", "-1/2", "50000", "7000000000.", ".", "Phase", "XL", "555.123.4567"};
  const char* rounds_env = std::getenv("TN_FILTER_ROUNDS");
  const int rounds = rounds_env ? std::atoi(rounds_env) : 2000;
  std::mt19937 rng(5 + static_cast<unsigned>(rounds));
  for (int i = 0; i < rounds; ++i) {
    std::string sentence;
    int n = 1 + static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) sentence += (k ? " " : "") + words[rng() % words.size()];
    // Normalization takes no mode options, so one comparison per sentence is enough here.
    ASSERT_EQ(detail::tn_sentence_checked(sentence, 16, false), detail::tn_sentence_checked(sentence, 16, true))
        << sentence;
  }
}

}  // namespace
}  // namespace voxlet::itn
