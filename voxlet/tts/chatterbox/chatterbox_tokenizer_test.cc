/*
 * Pins the grapheme tokenizer to exact strings and ids, using small JSON vocabularies written in
 * the source so that each result can be traced by hand. Apart from the static puncNorm, each test
 * builds its tokenizer with fromJson and then calls encode or validate on it. Error cases turn the
 * exception into text and nearly all compare it whole, so a reworded message breaks them.
 */
#include "voxlet/tts/chatterbox/chatterbox_tokenizer.h"

#include <gtest/gtest.h>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/testing/chatterbox_failure.h"

namespace voxlet::tts {
namespace chatterbox_tokenizer_test {

using testing::chatterboxFailure;

// Gives the exception as text, or "no error" when the call returns normally; a parse error of the
// JSON library comes back with the prefix "other: ".
std::string failure(const std::function<void()>& f) { return chatterboxFailure(f); }

// A small grapheme vocabulary: letters, "." and two merges.
const char* kTokenizer = R"({
  "added_tokens": [{"content": "[SPACE]", "id": 2}, {"content": "[en]", "id": 3}, {"content": "[fr]", "id": 4},
                   {"content": "[e", "id": 5}],
  "model": {
    "vocab": {"[UNK]": 1, "[SPACE]": 2, "h": 10, "i": 11, "hi": 12, "a": 13, "b": 14, ".": 15, "e": 16, "é": 17,
              "he": 18, "[": 19, "space": 20, "]": 21, "s": 22, "p": 23, "c": 24, "ab": 25},
    "merges": ["h i", ["a", "b"], ["x", "y", "z"], "h e"]
  }
})";

// The rows also fix the order of the steps. "one ... two" keeps two spaces after the comma, so
// runs of blanks are collapsed before punctuation is replaced. Leading blanks leave "hello" in
// lower case, so the capital is decided before trimming. Empty text gets the stock sentence, but
// text of blanks only becomes ".".
TEST(ChatterboxTokenizerTest, PuncNormTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", "You need to add some text for me to talk."},
           {"hello", "Hello."},
           {"  hello  world ", "hello world."},
           {"one ... two", "One,  two."},
           {"wait…", "Wait,"},
           {"a - b; c", "A, b,  c."},
           {"“quoted”", "\"quoted\"."},
           {" \t\n ", "."},
           {"ßig", "SSig."},
           {"Why?", "Why?"},
           {"line\r\nbreak", "Line break."},
           {"fin。", "Fin。"},
       }) {
    EXPECT_EQ(ChatterboxTokenizer::puncNorm(c.in), c.out) << c.in;
  }
}

TEST(ChatterboxTokenizerTest, EncodeTable) {
  // The added token "[e" is a prefix of "[en]". Trying longer tokens first makes the tag give 3;
  // trying "[e" first would give 5 and leave "n]" to be split.
  const auto t = ChatterboxTokenizer::fromJson(kTokenizer);
  struct Case {
    const char* text;
    const char* language;
    std::vector<int> ids;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"Hi.", "EN", {3, 12, 15}},           // lower-case tag, merged word, "." apart
           {"a b", "en", {3, 13, 2, 14}},         // the space is the added token
           {"ab", "fr", {4, 25}},                 // array merges
           {"he", "en", {3, 18}},                 // a later merge after a skipped entry
           {"É", "en", {3, 16, 1}},               // decomposed: letter, then the unknown accent
           {"", "en", {3}},                       // the tag alone
           {"q", "de", {19, 1, 16, 21, 1}},       // no added tag: brackets, code and letter split
       }) {
    EXPECT_EQ(t.encode(c.text, c.language), c.ids) << c.text << " " << c.language;
  }
  EXPECT_EQ(t.addedTokens().front().content, "[SPACE]");  // longest first
}

// Also shows that "added_tokens" may be absent. The tag "[en]" becomes 6, 1, 1, 8 because neither
// letter is in the vocabulary, and the lower-case "space" entry with id 7 must not appear in the
// result.
TEST(ChatterboxTokenizerTest, SpaceFallsThroughWithoutTheAddedToken) {
  const auto t = ChatterboxTokenizer::fromJson(
      R"({"model": {"vocab": {"a": 5, "[": 6, "space": 7, "]": 8, "s": 9}, "merges": []}})");
  // Spaces are written after lower-casing, so "[SPACE]" splits into "[",
  // five unknown capitals and "]".
  EXPECT_EQ(t.encode("a a", "en"), (std::vector<int>{6, 1, 1, 8, 5, 6, 1, 1, 1, 1, 1, 8, 5}));
  // The file has no "[UNK]" entry, so the member's initial value stays.
  EXPECT_EQ(t.unkId(), 1);
}

TEST(ChatterboxTokenizerTest, FileErrors) {
  EXPECT_EQ(failure([] { ChatterboxTokenizer::fromJson(R"({"model": {}})"); }), "tokenizer json missing model.vocab");
  // A top-level array must give the same message as a missing vocabulary, not a type error from
  // the JSON library.
  EXPECT_EQ(failure([] { ChatterboxTokenizer::fromJson(R"([1])"); }), "tokenizer json missing model.vocab");
  EXPECT_EQ(failure([] { ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"a": 1.5}}})"); }),
            "tokenizer json: non-integer id for vocab entry 'a'");
  EXPECT_EQ(failure([] { ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"a": "1"}}})"); }),
            "tokenizer json: non-integer id for vocab entry 'a'");
  EXPECT_EQ(failure([] {
              ChatterboxTokenizer::fromJson(R"({"added_tokens": [{"content": "x"}], "model": {"vocab": {}}})");
            }),
            "tokenizer json: malformed added_tokens entry");
  // Ids are judged by value, not by how the number is written: 2.0 is whole and passes, while 1.5
  // and the string "1" above are refused.
  EXPECT_EQ(failure([] { ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"a": 2.0}}})"); }), "no error");
  // Only the prefix is compared, since the rest of the message is the JSON library's wording.
  EXPECT_NE(failure([] { ChatterboxTokenizer::fromJson("{not json"); }).rfind("other: ", 0), std::string::npos);
}

TEST(ChatterboxTokenizerTest, ValidateReportsTheFirstIdOutOfRange) {
  const auto t = ChatterboxTokenizer::fromJson(kTokenizer);
  EXPECT_EQ(failure([&] { t.validate(26); }), "no error");
  // The limit is exclusive, so the highest id, 25, needs 26 rows. With 25 rows just one id is out
  // of range, which keeps the message independent of the order in which the unordered map is
  // walked.
  EXPECT_EQ(failure([&] { t.validate(25); }), "tokenizer vocab id 25 for 'ab' outside 0..<25");
  const auto added = ChatterboxTokenizer::fromJson(R"({"added_tokens": [{"content": "[x]", "id": 9}],
      "model": {"vocab": {"a": 0}}})");
  EXPECT_EQ(failure([&] { added.validate(5); }), "tokenizer added-token id 9 for '[x]' outside 0..<5");
  // The vocabulary alone fits one row, but the default unknown id 1 does not, so it has to be
  // checked even when the file never names it.
  const auto unk = ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"a": 0}}})");
  EXPECT_EQ(failure([&] { unk.validate(1); }), "tokenizer [UNK] id 1 out of range");
}

}  // namespace chatterbox_tokenizer_test
}  // namespace voxlet::tts
