/*
 * Table-driven checks of the recognition helpers: frame arithmetic, punctuation ids, the language
 * table, script filtering of candidate tokens, and string utilities. Expected values are written
 * out by hand, mostly at the boundaries where a rule changes its answer. The tests share no state.
 */
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/language.h"
#include "voxlet/shared/string_utils.h"
#include "voxlet/shared/token_language_filter.h"

namespace voxlet {
namespace {

TEST(ASRConstants, FrameAndSampleArithmetic) {
  struct Case {
    int64_t samples;
    int64_t frames;
  } cases[] = {{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}};
  for (const auto& c : cases) EXPECT_EQ(ASRConstants::calculateEncoderFrames(c.samples), c.frames) << c.samples;
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
  EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
}

// After one leading word mark or space is dropped, the rest must be a single punctuation
// character. Ids 4 and 8 start with two marks or spaces and ".." has two characters, so all three
// are left out.
TEST(ASRConstants, PunctuationTokenIdsDropOnlyOneLeadingMark) {
  std::map<int, std::string> vocabulary{
      {1, "\u2581."}, {2, " ?"}, {3, "\u3002"}, {4, "\u2581\u2581."}, {5, ".."}, {6, "\u2581hello"}, {7, "!"}, {8, "  !"},
  };
  EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{1, 2, 3, 7}));
}

TEST(Language, CodesScriptsAndOrder) {
  EXPECT_EQ(allLanguages().size(), 28u);
  EXPECT_EQ(allLanguages().front(), Language::english);
  EXPECT_EQ(allLanguages().back(), Language::greek);
  // The round trip also proves the table's order: a row at the wrong position would return its own
  // language instead of the one asked for.
  for (Language l : allLanguages()) EXPECT_EQ(languageFromRawValue(rawValue(l)), l);
  EXPECT_EQ(rawValue(Language::serbian), "sr");
  EXPECT_EQ(script(Language::serbian), Script::cyrillic);
  EXPECT_EQ(script(Language::greek), Script::greek);
  EXPECT_EQ(script(Language::bosnian), Script::latin);
  // Codes are case-sensitive.
  EXPECT_EQ(languageFromRawValue("SR"), std::nullopt);
  EXPECT_EQ(languageFromRawValue("zh"), std::nullopt);
  EXPECT_EQ(languageFromRawValue(""), std::nullopt);
}

// Digits, spaces and punctuation fit the scripts they are tried with, but a single letter of
// another script fails the whole text, as "ok" does after a Cyrillic word. An empty text matches,
// while a tab or an invalid byte does not. The accented cases reach beyond the basic letter
// blocks, such as U+1E9E for Latin and U+1F00 for Greek.
TEST(TokenLanguageFilter, ScriptRanges) {
  struct Case {
    const char* text;
    Script script;
    bool matches;
  } cases[] = {
      {"", Script::cyrillic, true},
      {"hello, world!", Script::latin, true},
      {"caf\u00e9 \u0219i \u1e9e", Script::latin, true},
      {"\u043f\u0440\u0438\u0432\u0435\u0442 42!", Script::cyrillic, true},
      {"\u043f\u0440\u0438\u0432\u0435\u0442 ok", Script::cyrillic, false},
      {"\u03b3\u03b5\u03b9\u03b1 \u1f00", Script::greek, true},
      {"\u03b3\u03b5\u03b9\u03b1 z", Script::greek, false},
      {"\u043f", Script::latin, false},
      {"tab\there", Script::latin, false},
      {"\xff", Script::latin, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenLanguageFilter::matches(c.text, c.script), c.matches) << c.text;
}

// Ids and logits pair up by position. The winner is the highest logit among tokens of the wanted
// script, but its probability is measured against all candidates, including the rejected ones.
TEST(TokenLanguageFilter, ChoosesBestTokenOfTheScriptWithItsSoftmaxShare) {
  std::unordered_map<int, std::string> vocabulary{
      {10, "\u2581hello"}, {11, "\u2581\u043f\u0440\u0438"}, {12, "42"}, {13, "\u2581"}, {14, "ok\u043f"},
  };
  // Wrong-script first token: the second wins with exp(1-2)/(1+exp(1-2)).
  auto choice = TokenLanguageFilter::filterTopK({10, 11}, {2.0f, 1.0f}, vocabulary, Script::cyrillic);
  // ASSERT rather than EXPECT, because the following lines dereference the result.
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tokenId, 11);
  // About 0.269; counting only the Cyrillic token would give 1.
  EXPECT_NEAR(choice->probability, std::exp(-1.0) / (1 + std::exp(-1.0)), 1e-6);
  // Digits and the bare word mark are allowed in Cyrillic; unknown ids are skipped.
  EXPECT_EQ(TokenLanguageFilter::filterTopK({99, 14, 12}, {9, 8, 1}, vocabulary, Script::cyrillic)->tokenId, 12);
  // The bare mark wins with logit 0 although "hello" has 5, because Latin letters are ruled out
  // first.
  EXPECT_EQ(TokenLanguageFilter::filterTopK({13, 10}, {0, 5}, vocabulary, Script::cyrillic)->tokenId, 13);
  // Three ids and two logits: only the first two positions count.
  EXPECT_EQ(TokenLanguageFilter::filterTopK({10, 14, 12}, {1, 2}, vocabulary, Script::cyrillic), std::nullopt);
  // Equal logits keep the earlier position.
  EXPECT_EQ(TokenLanguageFilter::filterTopK({12, 11}, {3, 3}, vocabulary, Script::cyrillic)->tokenId, 12);
  EXPECT_EQ(TokenLanguageFilter::filterTopK({}, {}, vocabulary, Script::latin), std::nullopt);
  // A non-finite maximum gives probability 0.
  auto inf = TokenLanguageFilter::filterTopK({12, 10}, {1, INFINITY}, vocabulary, Script::cyrillic);
  ASSERT_TRUE(inf);
  // The infinite logit belongs to the rejected Latin token, so the maximum is taken before the
  // script is considered; "42" is still chosen.
  EXPECT_EQ(inf->probability, 0.0f);
}

// The invalid cases cover the ways a byte sequence can break the encoding: overlong forms,
// surrogates, values past the last code point, truncation and stray bytes.
TEST(StringUtils, WellFormedUtf8IsTheOnlyUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99", true},  // é € 🎙
      {"\xF4\x8F\xBF\xBF", true},                           // U+10FFFF
      {"\xC0\xAF", false},                                  // overlong "/"
      {"\xC1\xBF", false},                                  // overlong
      {"\xE0\x80\xAF", false},                              // overlong in three bytes
      {"\xF0\x80\x80\xAF", false},                          // overlong in four bytes
      {"\xED\xA0\x80", false},                              // a surrogate
      {"\xF4\x90\x80\x80", false},                          // past U+10FFFF
      {"caf\xC3", false},                                   // cut off
      {"\x80", false},                                      // a lone continuation byte
      {"\xFF", false},
  };
  // PrintToString escapes the raw bytes, keeping a failure message readable.
  for (const auto& c : cases) EXPECT_EQ(StringUtils::isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(StringUtils, TrimsAsciiWhiteSpaceAtBothEnds) {
  // The space between "a" and "b" stays, since trimming stops at the first other character from
  // either end.
  EXPECT_EQ(StringUtils::trimAsciiWhiteSpace(" \t\r\n\v\fa b\n"), "a b");
  EXPECT_EQ(StringUtils::trimAsciiWhiteSpace(" \n "), "");
  EXPECT_EQ(StringUtils::trimAsciiWhiteSpace("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not ASCII
}

TEST(StringUtils, LevenshteinOverCharacters) {
  // Two edits: delete "f", then append "n".
  EXPECT_EQ(StringUtils::levenshteinDistance("flaw", "lawn"), 2);
  EXPECT_EQ(StringUtils::levenshteinDistance("", "abc"), 3);
  EXPECT_EQ(StringUtils::levenshteinDistance("abc", ""), 3);
  // "e" + combining acute is one character: one substitution away from "e".
  EXPECT_EQ(StringUtils::levenshteinDistance("cafe\u0301", "cafe"), 1);
  // The added Cyrillic letter takes two bytes in UTF-8, so a distance counted in bytes would be 2.
  EXPECT_EQ(StringUtils::levenshteinDistance("\u043c\u0438\u0440", "\u043c\u0438\u0440\u044b"), 1);
  // The same distance works on sequences of integers; here 2 is deleted.
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
}

}  // namespace
}  // namespace voxlet
