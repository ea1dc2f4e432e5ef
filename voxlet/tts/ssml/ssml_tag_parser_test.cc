/*
 * Feeds short texts to SSMLTagParser::parse and checks which elements it reports, with which
 * attributes and in which order. Ranges are verified by cutting them out of the original text,
 * which works only if they are byte offsets into it. The table of shapes records both what is
 * accepted and what is passed over.
 */
#include "voxlet/tts/ssml/ssml_tag_parser.h"

#include <gtest/gtest.h>

namespace voxlet::tts {
namespace {

using Phoneme = SSMLParsedTag::Phoneme;
using Sub = SSMLParsedTag::Sub;
using SayAs = SSMLParsedTag::SayAs;

TEST(SSMLTagParserTest, RecognisesTheThreeElementsWithTheirRanges) {
  const std::string text = "Say <phoneme alphabet='ipa' ph='təˈmeɪtoʊ'>tomato</phoneme>.";
  auto tags = SSMLTagParser::parse(text);
  ASSERT_EQ(tags.size(), 1u);
  // Wrapping the expected value in the variant compares the kind of element as well as its fields.
  EXPECT_EQ(tags[0].type, SSMLParsedTag::TagType(Phoneme{"ipa", "təˈmeɪtoʊ", "tomato"}));
  EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin),
            "<phoneme alphabet='ipa' ph='təˈmeɪtoʊ'>tomato</phoneme>");
}

TEST(SSMLTagParserTest, AttributesAndShapes) {
  struct Case {
    std::string text;
    std::vector<SSMLParsedTag::TagType> expected;  // in reported order
  };
  // Among the pinned readings, the value 'don't' ends at its second quote and gives "don", and a
  // value may open with one kind of quote and close with the other. A self-closing element or a
  // space inside the closing tag prevents recognition. Where three elements stand side by side,
  // the expected list runs from the last to the first.
  const std::vector<Case> cases = {
      {"<phoneme ph='x'>a</phoneme>", {Phoneme{"ipa", "x", "a"}}},
      {"<phoneme alphabet='x-sampa' ph='x'>a</phoneme>", {Phoneme{"x-sampa", "x", "a"}}},
      {"<PHONEME PH='x'>a</Phoneme>", {Phoneme{"ipa", "x", "a"}}},
      {"<phoneme ph='don't'>a</phoneme>", {Phoneme{"ipa", "don", "a"}}},
      {"<phoneme data-ph='x'>a</phoneme>", {Phoneme{"ipa", "x", "a"}}},
      {"<phoneme ph=\"x'>a</phoneme>", {Phoneme{"ipa", "x", "a"}}},
      {"<phoneme>x</phoneme>", {}},
      {"<phoneme ph='x'/>", {}},
      {"<sub alias='a'>x</sub >", {}},
      {"<say-as interpret-as='date'><sub alias='a'>b</sub></say-as>", {Sub{"a", "b"}}},
      {"<sub alias='a'><sub alias='b'>x</sub></sub>", {Sub{"b", "x"}}},
      {"<sub alias=''>x</sub>", {Sub{"", "x"}}},
      {"<phoneme alphabet='ipa'>x</phoneme> <sub title='a'>x</sub> <say-as format='mdy'>x</say-as>", {}},
      {"<say-as interpret-as='date'>1/2</say-as>", {SayAs{"date", std::nullopt, "1/2"}}},
      {"<say-as interpret-as='date' format='dmy'>1/2</say-as>", {SayAs{"date", "dmy", "1/2"}}},
      {"<say-as interpret-as='cardinal'>1</say-as> <phoneme ph='p'>a</phoneme> <sub alias='s'>b</sub>",
       {Sub{"s", "b"}, Phoneme{"ipa", "p", "a"}, SayAs{"cardinal", std::nullopt, "1"}}},
      {"<sub\nalias='multi'>two\nlines</sub>", {Sub{"multi", "two\nlines"}}},
      {"no markup at all", {}},
      {"a < b and <<<>>> </sub> <sub alias='x'", {}},
  };
  for (const auto& c : cases) {
    auto tags = SSMLTagParser::parse(c.text);
    std::vector<SSMLParsedTag::TagType> got;
    // Only the types are kept, so these cases say nothing about ranges.
    for (const auto& t : tags) got.push_back(t.type);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(SSMLTagParserTest, RangesAreByteOffsetsAfterNonAsciiText) {
  // The sub element starts at UTF-16 index 11 but at byte 17: four of the letters take two bytes
  // each and the emoji takes four bytes for two units. A parser reporting UTF-16 offsets would cut
  // out the wrong piece.
  const std::string text = "ünïcödé 😀 <sub alias='x'>y</sub>";
  auto tags = SSMLTagParser::parse(text);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin), "<sub alias='x'>y</sub>");
}

}  // namespace
}  // namespace voxlet::tts
