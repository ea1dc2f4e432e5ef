/*
 * Exercises the tokenizer on a tiny vocabulary held in string constants, so each expected id can
 * be worked out by hand. The encoding, line-end and id-range tests build it from these constants
 * through fromContents, while the error cases pass a faulty text for one of the three inputs.
 * Failures are compared as message text.
 */
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_tokenizer.h"

#include <gtest/gtest.h>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/testing/chatterbox_failure.h"

namespace voxlet::tts {
namespace {

using testing::chatterboxFailure;

// Gives the message of a ChatterboxError, "no error" when f returns normally, and a text starting
// with "other: " for a different exception.
std::string tokenizerFailure(const std::function<void()>& f) { return chatterboxFailure(f); }

// "Ġ" (U+0120) is the byte-level symbol of a space.
const char* kVocab = R"({"H": 0, "e": 1, "l": 2, "o": 3, "He": 4, "ll": 5, "Hell": 6, "Hello": 7, "Ġ": 8, "w": 9,
  "Ġw": 10, ".": 11, "'s": 12, "1": 13, "2": 14, "Ġ1": 15, "12": 16, "<|end|>": 17, "<|e": 18})";
// Ranks run from 0 for "H e" to 6 for "' s". No rule joins "Ġ" and "1", so " 12" ends as 8 and 16
// although the vocabulary also holds "Ġ1".
const char* kMerges = "#version: 0.2\nH e\nl l\nHe ll\nHell o\n\u0120 w\n1 2\n' s\n";
// One token is a prefix of the other, which lets the tests show that the longer one is tried
// first.
const char* kAdded = R"({"<|end|>": 17, "<|e": 18})";

TEST(ChatterboxNanoTokenizerTest, PuncNormTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Empty input gets a stock sentence, but input of spaces alone shrinks to nothing. Spaces are
  // collapsed before the replacements: the ellipsis in "x… y" turns into a comma and a space, and
  // the space already there stays as a second one.
  for (const auto& c : std::initializer_list<Case>{
           {"", "You need to add some text for me to talk."},
           {"   ", ""},
           {"hello   world", "Hello world."},
           {"wait…", "Wait,"},
           {"a : b", "A, b."},
           {"x… y", "X,  y."},
           {"Why?", "Why?"},
           {"so-", "So-"},
           {"he said “hi”", "He said \"hi\"."},
           {"it’s — fine", "It's - fine."},
       }) {
    EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(c.in), c.out) << c.in;
  }
}

TEST(ChatterboxNanoTokenizerTest, ByteTableIsGpt2s) {
  const auto& t = ChatterboxNanoTokenizer::bytesToUnicode();
  // 256 + 32 = 288, which is 0x120; in the same way byte 10 becomes 266, 0x10A.
  EXPECT_EQ(t[32], "\u0120");
  EXPECT_EQ(t[10], "\u010A");
  EXPECT_EQ(t[65], "A");
  // 33 bytes up to 32 and 34 from 127 to 160 are remapped before it, so it gets 256 + 67 = 323,
  // 0x143.
  EXPECT_EQ(t[173], "\u0143");  // the last of the 68 remapped bytes
  EXPECT_EQ(t[0], "\u0100");
}

TEST(ChatterboxNanoTokenizerTest, EncodeTable) {
  const auto t = ChatterboxNanoTokenizer::fromContents(kVocab, kMerges, kAdded);
  EXPECT_EQ(t.mergeCount(), 7u);  // the comment line is not a rule
  struct Case {
    const char* text;
    std::vector<int> ids;
  };
  // In " world" the only rule that applies joins "Ġ" and "w", leaving Ġw, o, r, l, d; without r
  // and d these are 10, 3 and 2.
  for (const auto& c : std::initializer_list<Case>{
           {"Hello", {7}},
           {"Hello world.", {7, 10, 3, 2, 11}},  // "r" and "d" are not in the vocabulary
           {"Hello's", {7, 12}},
           {"Hello'S", {7}},                      // "'S" is no contraction; its symbols are unknown
           {"12 12", {16, 8, 16}},                // "1 2" ranks before "Ġ 1"
           {"Hello<|end|>", {7, 17}},             // the longer added token wins over its prefix
           {"<|e", {18}},
           {"", {}},
       }) {
    EXPECT_EQ(t.encode(c.text), c.ids) << c.text;
  }
}

TEST(ChatterboxNanoTokenizerTest, MergesFileLineEndsDoNotMatter) {
  // A file written with CRLF line ends ranks the same rules as one with LF.
  const auto lf = ChatterboxNanoTokenizer::fromContents(kVocab, kMerges, kAdded);
  const auto crlf = ChatterboxNanoTokenizer::fromContents(kVocab, "#version: 0.2\r\nH e\r\nl l\r\nHe ll\r\nHell o\r\n\u0120 w\r\n1 2\r\n' s\r\n",
                                     kAdded);
  EXPECT_EQ(crlf.mergeCount(), lf.mergeCount());
  // Equal counts alone would prove little: a carriage return kept in the keys would leave the
  // count unchanged while no rule matched. Comparing encodings shows that the rules still apply.
  EXPECT_EQ(crlf.encode("Hello world. 12"), lf.encode("Hello world. 12"));
  EXPECT_EQ(crlf.encode("Hello's"), (std::vector<int>{7, 12}));
}

TEST(ChatterboxNanoTokenizerTest, FileErrors) {
  EXPECT_EQ(tokenizerFailure([] { ChatterboxNanoTokenizer::fromContents("[1]", "", "{}"); }), "vocab.json: not an object");
  EXPECT_EQ(tokenizerFailure([] { ChatterboxNanoTokenizer::fromContents(R"({"a": 1.5})", "", "{}"); }), "vocab.json: non-integer id for 'a'");
  EXPECT_EQ(tokenizerFailure([] { ChatterboxNanoTokenizer::fromContents(R"({"a": [1]})", "", "{}"); }), "vocab.json: non-integer id for 'a'");
  EXPECT_EQ(tokenizerFailure([] { ChatterboxNanoTokenizer::fromContents("{}", "", R"({"x": "3"})"); }),
            "added_tokens.json: non-integer id for 'x'");
  // The byte 0xff cannot occur in UTF-8. The space after it also ends the hex escape, which would
  // otherwise take in the "b".
  EXPECT_EQ(tokenizerFailure([] { ChatterboxNanoTokenizer::fromContents("{}", "a\xff b", "{}"); }), "merges.txt: not UTF-8 text");
  EXPECT_EQ(tokenizerFailure([] { ChatterboxNanoTokenizer::fromContents(R"({"a": 3.0})", "", "{}"); }), "no error");
  // The parser's own error passes through, so only the prefix is compared and its wording is left
  // open.
  EXPECT_EQ(tokenizerFailure([] { ChatterboxNanoTokenizer::fromContents("{", "", "{}"); }).rfind("other: ", 0), 0u);
}

TEST(ChatterboxNanoTokenizerTest, ValidateBoundary) {
  const auto t = ChatterboxNanoTokenizer::fromContents(kVocab, kMerges, kAdded);
  // The highest id is 18, so 19 rows are just enough. With 18 rows exactly one id is out of range,
  // which keeps the message predictable.
  EXPECT_EQ(tokenizerFailure([&] { t.validate(19); }), "no error");
  EXPECT_EQ(tokenizerFailure([&] { t.validate(18); }), "vocab id 18 for '<|e' outside 0..<18");
  // The empty vocabulary passes its own check, so the added tokens, tested after it, are reached.
  const auto added = ChatterboxNanoTokenizer::fromContents("{}", "", R"({"<x>": -1})");
  EXPECT_EQ(tokenizerFailure([&] { added.validate(5); }), "added-token id -1 for '<x>' outside 0..<5");
}

}  // namespace
}  // namespace voxlet::tts
