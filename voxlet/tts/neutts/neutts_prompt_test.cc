/*
 * Checks prompt building, text cleaning, code extraction and the JSON form of a speaker reference
 * against a small test tokenizer, without a model. The expected ids are written out by hand from
 * that tokenizer's numbering, so a change there breaks the tables here. The error tests take one
 * entry, or all speech tokens, out of the tokenizer and read from the message which lookup failed
 * first.
 */
#include "voxlet/tts/neutts/neutts_prompt.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "voxlet/tts/testing/neutts_test_models.h"

namespace voxlet::tts {
namespace neutts_prompt_test {

using namespace NeuTtsPrompt;
using testing::neuTokenizer;
using Ids = std::vector<int64_t>;

// These must match the test tokenizer's ids. Speech code c is expected as kSpeech + c, so code 2
// is 312.
constexpr int64_t kStart = 300, kEnd = 301, kGeneration = 302, kSpeech = 310;

// One row of the table: the inputs of buildIds() and the complete id list it must return. The name
// is printed when the row fails.
struct PromptCase {
  const char* name;
  std::string text;
  SpeakerReference reference;
  std::string emotion;
  Ids ids;
};

TEST(NeuTtsPromptTest, BuildsPromptsFromTheTable) {
  const auto tokenizer = neuTokenizer();
  // In these rows 259 is "hello" and 264 is "world" together with the space before it. "world"
  // without that space splits into 119, 261, 263, which is how the "sad" row proves that none was
  // added. The lone 32 is the joining space left when the text is empty, and 39 is the straight
  // quote that replaced the curly one.
  const PromptCase cases[] = {
      {"neutral joins the texts with one space", "world", {{1, 2}, "hello"}, "neutral",
       {kStart, 259, 264, kEnd, kGeneration, kSpeech + 1, kSpeech + 2}},
      {"an emotion tag sits between the texts", "hello", {{0}, "hello"}, "happy",
       {kStart, 259, 307, 259, kEnd, kGeneration, kSpeech}},
      {"each text alone: no space is added", "world", {{}, "hello"}, "sad", {kStart, 259, 308, 119, 261, 263, kEnd, kGeneration}},
      {"an empty text keeps markers, reference and codes", "", {{5}, "hello"}, "neutral",
       {kStart, 259, 32, kEnd, kGeneration, kSpeech + 5}},
      {"codes are taken as they are", "", {{-1, 70000}, ""}, "angry",
       {kStart, 304, kEnd, kGeneration, kSpeech - 1, kSpeech + 70000}},
      {"curly quotes are straight ones", "he\u2019s", {{}, ""}, "surprised", {kStart, 309, 256, 39, 115, kEnd, kGeneration}},
      {"full-width letters are their compatibility forms", "\uFF48\uFF45\uFF4C\uFF4C\uFF4F", {{}, "hello"}, "fearful",
       {kStart, 259, 306, 259, kEnd, kGeneration}},
  };
  for (const auto& c : cases) EXPECT_EQ(buildIds(*tokenizer, c.text, c.reference, c.emotion), c.ids) << c.name;
}

TEST(NeuTtsPromptTest, CleaningReplacesQuotesThenComposes) {
  EXPECT_EQ(cleanText("\u2018a\u2019 \u201Cb\u201D"), "'a' \"b\"");
  // The ligature is split into two letters, while the next line joins a letter and its accent into
  // one character. Together they tell NFKC apart from forms that only split or only join.
  EXPECT_EQ(cleanText("\uFB01"), "fi");
  EXPECT_EQ(cleanText("e\u0301"), "\u00E9");
}

TEST(NeuTtsPromptTest, PromptLengthLimit) {
  const auto tokenizer = neuTokenizer();
  // Three markers and the reference text "hello" + " " leave 763 places for codes.
  SpeakerReference reference{std::vector<int64_t>(763, 4), "hello"};
  // 3 markers, 2 text ids and 763 codes make 768, which is still accepted. The code added next
  // makes it 769.
  EXPECT_EQ(buildIds(*tokenizer, "", reference, "neutral").size(), 768u);
  reference.codes.push_back(4);
  try {
    buildIds(*tokenizer, "", reference, "neutral");
    FAIL() << "769 ids accepted";
  } catch (const PromptError& e) {
    EXPECT_EQ(e.kind(), PromptError::Kind::promptTooLong);
    EXPECT_STREQ(e.what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
  }
}

TEST(NeuTtsPromptTest, ErrorsNameWhatIsWrong) {
  const auto tokenizer = neuTokenizer();
  const SpeakerReference reference{{1}, "hello"};
  // Returns "no error" when nothing is thrown, so a missing exception shows up as a text mismatch.
  // Exceptions of other types are not caught and fail the test directly.
  const auto message = [&](const NeuTtsBpeTokenizer& t, const std::string& emotion) -> std::string {
    try {
      buildIds(t, "hello", reference, emotion);
    } catch (const PromptError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message(*tokenizer, "Neutral"),
            "Unknown emotion 'Neutral'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
  EXPECT_STREQ(PromptError::unknownSpeaker("bob").what(), "Unknown speaker 'bob'. Available: emily, paul, sophie, steven");

  auto doc = testing::neuTokenizerDocument();
  doc["added_tokens"].erase(doc["added_tokens"].begin() + 1);  // <|TEXT_PROMPT_END|>
  const auto withoutEnd = NeuTtsBpeTokenizer::fromJsonText(doc.dump());
  // "neutral" needs no tag, so the lookups run speech zero, start, end. The first two succeed and
  // the third is the one reported.
  EXPECT_EQ(message(*withoutEnd, "neutral"), "Special token <|TEXT_PROMPT_END|> missing from tokenizer vocabulary");
  testing::NeuTokenizerOptions noSpeech;
  noSpeech.withSpeechTokens = false;
  // The emotion tag is looked up before the speech tokens.
  EXPECT_EQ(message(*neuTokenizer(noSpeech), "happy"), "Special token <|speech_0|> missing from tokenizer vocabulary");
  auto noTag = testing::neuTokenizerDocument();
  noTag["added_tokens"].erase(noTag["added_tokens"].begin() + 7);  // <|HAPPY|>
  EXPECT_EQ(message(*NeuTtsBpeTokenizer::fromJsonText(noTag.dump()), "happy"),
            "Special token <|HAPPY|> missing from tokenizer vocabulary");
  // The base of 310 plus INT64_MAX leaves the 64-bit range, so the error comes before the length
  // check.
  EXPECT_THROW(buildIds(*tokenizer, "", SpeakerReference{{INT64_MAX}, ""}, "neutral"), std::overflow_error);
}

TEST(NeuTtsPromptTest, ExtractsSpeechCodesOnly) {
  const auto tokenizer = neuTokenizer();
  EXPECT_EQ(extractCodes(*tokenizer, {303}), std::vector<int>{});
  // 65535 is the last code inside the codebook and 65536 the first outside it. The ids 300, 259,
  // 303 and kSpeech - 1 lie below the base. Three ids remain, in input order.
  EXPECT_EQ(extractCodes(*tokenizer, {kSpeech + 65535, kSpeech + 65536, 300, kSpeech, 259, kSpeech - 1, kSpeech + 9, 303}),
            (std::vector<int>{65535, 0, 9}));
  // Subtracting the base from the first id overflows, and from the second gives a difference far
  // above the codebook. Both must vanish without an error.
  EXPECT_EQ(extractCodes(*tokenizer, {INT64_MIN, INT64_MAX}), std::vector<int>{});
  testing::NeuTokenizerOptions noSpeech;
  noSpeech.withSpeechTokens = false;
  EXPECT_THROW(extractCodes(*neuTokenizer(noSpeech), {1}), PromptError);
}

TEST(NeuTtsPromptTest, SpeakerReferenceJson) {
  const auto reference = SpeakerReference::fromJsonText(R"({"text": "hi", "codes": [3, 65535], "extra": true})");
  EXPECT_EQ(reference, (SpeakerReference{{3, 65535}, "hi"}));
  EXPECT_EQ(reference.toJsonText(), R"({"codes":[3,65535],"text":"hi"})");
  EXPECT_EQ(SpeakerReference::fromJsonText(reference.toJsonText()), reference);
  // Each text breaks one rule: a missing key, a fraction, a wrong type, a number above INT64_MAX,
  // a root that is not an object, or JSON cut short. All must surface under nlohmann's common base
  // class.
  for (const char* bad : {R"({"codes": [1]})", R"({"text": "x"})", R"({"codes": [1.5], "text": "x"})",
                          R"({"codes": "1", "text": "x"})", R"({"codes": [1], "text": 2})",
                          R"({"codes": [18446744073709551615], "text": "x"})", "[]", "{"})
    EXPECT_THROW(SpeakerReference::fromJsonText(bad), nlohmann::json::exception) << bad;
}

}  // namespace neutts_prompt_test
}  // namespace voxlet::tts
