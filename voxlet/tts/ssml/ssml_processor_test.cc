/*
 * Runs markup through SSMLProcessor and compares the plain text and the phoneme overrides that
 * come back. A table fixes exact results for well-formed input, while the malformed and random
 * inputs are held to weaker promises: words survive, and no word index is negative. The two static
 * helpers are also called directly, where the edges of word counting and phoneme splitting are
 * easier to pin down.
 */
#include "voxlet/tts/ssml/ssml_processor.h"

#include <gtest/gtest.h>

#include <random>

namespace voxlet::tts {
namespace {

// The fields of TtsPhoneticOverride that the table compares; the raw string, the scalars and the
// word have a test of their own.
struct Override {
  int64_t wordIndex;
  std::vector<std::string> tokens;
};

// Word indices refer to the processed text, not to the markup: the alias "World Health
// Organization" puts words 0 to 2 in front, "says" is word 3, so "hi" has index 4. In "xy" no
// separator ends the "x", so both overrides get index 0 and the later element is listed first.
TEST(SSMLProcessorTest, ReplacesElementsAndIndexesOverrides) {
  struct Case {
    std::string input;
    std::string text;
    std::vector<Override> overrides;
  };
  const std::vector<Case> cases = {
      {"Hello world", "Hello world", {}},
      {"I say <phoneme alphabet='ipa' ph='təˈmeɪtoʊ'>tomato</phoneme> often", "I say tomato often",
       {{2, {"təˈmeɪtoʊ"}}}},
      {"<phoneme ph=' t ə m '>x</phoneme>", "x", {{0, {"t", "ə", "m"}}}},
      {"<phoneme ph=''>x</phoneme>", "x", {{0, {""}}}},
      {"<sub alias='World Health Organization'>WHO</sub> says <phoneme ph='x'>hi</phoneme>",
       "World Health Organization says hi", {{4, {"x"}}}},
      {"<phoneme ph='a'>x</phoneme> <phoneme ph='b'>y</phoneme>", "x y", {{0, {"a"}}, {1, {"b"}}}},
      {"<phoneme ph='a'>x</phoneme><phoneme ph='b'>y</phoneme>", "xy", {{0, {"b"}}, {0, {"a"}}}},
      {"don't <phoneme ph='x'>go</phoneme>", "don't go", {{1, {"x"}}}},
      {"Hello, <phoneme ph='x'>go</phoneme>", "Hello, go", {{1, {"x"}}}},
      {"😀 <phoneme ph='x'>go</phoneme>", "😀 go", {{1, {"x"}}}},
      {"# <phoneme ph='x'>go</phoneme>", "# go", {{1, {"x"}}}},
      {"<speak>Hi <sub alias='Doctor'>Dr.</sub></speak>", "<speak>Hi Doctor</speak>", {}},
      {"Fish &amp; chips <sub alias='x'>y</sub>", "Fish &amp; chips x", {}},
      {"<say-as interpret-as='cardinal'>42</say-as> apples", "forty-two apples", {}},
      {"<say-as interpret-as='ordinal'>3</say-as> <say-as interpret-as='digits'>42</say-as>", "third four two", {}},
      {"<say-as interpret-as='characters'>AB</say-as>", "A B", {}},
      {"on <say-as interpret-as='date' format='dmy'>4/7/1999</say-as>", "on fourth July nineteen ninety-nine", {}},
      {"at <say-as interpret-as='time'>7:05</say-as>", "at seven oh five", {}},
      {"call <say-as interpret-as='telephone'>555-0100</say-as>", "call five five five zero one zero zero", {}},
      {"<say-as interpret-as='cardinal'>3.5</say-as> cups", "three point five cups", {}},
  };
  for (const auto& c : cases) {
    auto r = SSMLProcessor::process(c.input);
    EXPECT_EQ(r.text, c.text) << c.input;
    // A fatal assertion, because the loop below indexes the result by the expected count.
    ASSERT_EQ(r.phoneticOverrides.size(), c.overrides.size()) << c.input;
    for (size_t i = 0; i < c.overrides.size(); ++i) {
      EXPECT_EQ(r.phoneticOverrides[i].wordIndex, c.overrides[i].wordIndex) << c.input;
      EXPECT_EQ(r.phoneticOverrides[i].tokens, c.overrides[i].tokens) << c.input;
    }
  }
}

// The content goes into the text with its spaces, and the raw string and the scalars keep theirs
// as well; only word is trimmed.
TEST(SSMLProcessorTest, OverrideKeepsRawScalarsAndTrimmedWord) {
  auto r = SSMLProcessor::process("<phoneme ph=' t ə m '> tomato </phoneme>");
  ASSERT_EQ(r.phoneticOverrides.size(), 1u);
  const auto& o = r.phoneticOverrides[0];
  EXPECT_EQ(r.text, " tomato ");
  EXPECT_EQ(o.raw, " t ə m ");
  EXPECT_EQ(o.word, "tomato");
  EXPECT_EQ(o.scalarTokens, (std::vector<std::string>{" ", "t", " ", "ə", " ", "m", " "}));
  // With an empty phoneme string there are no scalars, although tokens still holds one empty
  // string.
  EXPECT_TRUE(SSMLProcessor::process("<phoneme ph=''>x</phoneme>").phoneticOverrides[0].scalarTokens.empty());
}

// An empty alias would silence the word it stands for; the content is read.
TEST(SSMLProcessorTest, EmptyAliasKeepsTheWrittenWord) {
  EXPECT_EQ(SSMLProcessor::process("say <sub alias=''>hello</sub> now").text, "say hello now");
  // An alias of spaces alone is trimmed to nothing and so is treated like an empty one.
  EXPECT_EQ(SSMLProcessor::process("say <sub alias='  '>hello</sub> now").text, "say hello now");
}

// Malformed markup reads as the plain text it is: every word survives.
TEST(SSMLProcessorTest, MalformedMarkupKeepsEveryWord) {
  // In the nested case only the inner sub is replaced; the say-as tags around it stay in the text,
  // and "tail" with them.
  const std::vector<std::string> inputs = {
      "<sub alias='x'>unclosed words here",
      "<say-as interpret-as='cardinal'>12 and more",
      "<sub alias='a' bogus=\"1\" other>kept</sub> plain",
      "<say-as interpret-as='date'><sub alias='a'>b</sub> tail</say-as>",
      "&lt;sub&gt; &amp; &#x41; entities",
      "<phoneme ph='x'>a</phoneme</phoneme> <<<",
      "</sub></sub> <sub> <sub alias=> <sub alias='q>w</sub>",
      "<say-as interpret-as='digits'>no digits</say-as>",
  };
  for (const auto& in : inputs) {
    auto r = SSMLProcessor::process(in);
    // Each word is looked for only where the input contains it, so one list serves all the inputs.
    for (const char* word : {"unclosed", "words", "more", "plain", "tail", "entities", "digits"})
      if (in.find(word) != std::string::npos) {
        EXPECT_NE(r.text.find(word), std::string::npos) << in;
      }
  }
}

TEST(SSMLProcessorTest, RandomMarkupNeverCrashes) {
  // With a fixed seed the generator gives the same sequence on each run, so a failing text can be
  // reproduced.
  std::mt19937 rng(38);
  // The pieces mix halves of elements, stray quotes and multi-byte characters. The byte \xff
  // cannot occur in UTF-8, so texts with it and a "<" exercise the conversion that precedes
  // parsing.
  const std::vector<std::string> pieces = {"<sub alias='", "'>", "</sub>", "<phoneme ph=\"", "\">", "</phoneme>",
                                           "<say-as interpret-as='", "date", "cardinal", "</say-as>", "<", ">",
                                           "&amp;", "word", " ", "ü", "😀", "\xff", "3.5", "'", "\""};
  for (int i = 0; i < 500; ++i) {
    std::string text;
    for (int k = 0; k < 12; ++k) text += pieces[rng() % pieces.size()];
    auto r = SSMLProcessor::process(text);
    for (const auto& o : r.phoneticOverrides) EXPECT_GE(o.wordIndex, 0);
  }
}

TEST(SSMLProcessorTest, CountsWordsAndSplitsPhonemes) {
  // The first 8 bytes are "one two ", whose last space ends the second word.
  EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("one two three", 8), 2);
  EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("one two", 5), 1);  // "t" is still open
  // Runs of spaces give no empty tokens, and the outer ones are trimmed.
  EXPECT_EQ(SSMLProcessor::tokenizePhonemes("  a  b "), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SSMLProcessor::tokenizePhonemes("ab"), (std::vector<std::string>{"ab"}));
}

}  // namespace
}  // namespace voxlet::tts
