/*
 * Checks citation rules on plain values, without any lookup: which note texts name a kind, how an
 * answer changes a citation's texts and status, how an object is cut out of free text, and which
 * words form an excerpt. Answers are written as JSON text and parsed just before apply(), so wrong
 * member types are exercised as well as missing ones.
 */
#include "src/core/session/citation.h"

#include <gtest/gtest.h>

#include "src/core/session/session_data.h"
#include "src/core/testing/test_words.h"

namespace corvel::core {
namespace citation_test {

using base::Json;
using base::Uuid;
using Kind = Citation::Kind;
using Status = Citation::Status;

Citation searching(Kind kind) {
  return Citation(Uuid::random(), kind, Uuid::random(), 12.5, std::nullopt, "excerpt", Status::searching);
}

// The whole trimmed text must equal a kind's name, so a plural, a question mark or a second word
// is enough to name none.
TEST(Citation, KindForNote) {
  EXPECT_EQ(Citation::kindForNote("  Verse\n"), Kind::verse);
  EXPECT_EQ(Citation::kindForNote("SOURCE"), Kind::source);
  EXPECT_FALSE(Citation::kindForNote("sources"));
  EXPECT_FALSE(Citation::kindForNote("source?"));
  EXPECT_FALSE(Citation::kindForNote("source check"));
  EXPECT_FALSE(Citation::kindForNote(""));
}

// A boolean `found` decides the status; without one, a source needs a title and a verse a
// reference. In the last row "yes" is a string, so it is ignored, and the verse without a
// reference ends as notFound.
TEST(Citation, ApplyAnswers) {
  struct Case {
    const char* what;
    Kind kind;
    const char* answer;
    Status status;
    std::function<void(const Citation&)> check;
  };
  const std::vector<Case> cases = {
      {"found false wins over a title", Kind::source, R"({"found": false, "title": "Atlas"})", Status::notFound,
       [](const Citation& c) { EXPECT_EQ(c.title, "Atlas"); }},
      {"blank title", Kind::source, R"({"title": "   "})", Status::notFound,
       [](const Citation& c) { EXPECT_FALSE(c.title); }},
      {"verse with a reference", Kind::verse, R"({"reference": "John 3:16", "verseText": " For God "})",
       Status::found, [](const Citation& c) { EXPECT_EQ(c.verseText, "For God"); }},
      {"translation needed", Kind::verse, R"({"reference": "Ps 23:1", "translation": " tn "})", Status::found,
       [](const Citation& c) { EXPECT_EQ(c.translation, "TN"); }},
      {"abbreviation keeps its case", Kind::verse, R"({"translation": "  esv "})", Status::notFound,
       [](const Citation& c) { EXPECT_EQ(c.translation, "esv"); }},
      {"numeric year dropped", Kind::source, R"({"title": "T", "year": 1999, "url": null})", Status::found,
       [](const Citation& c) {
         EXPECT_FALSE(c.year);
         EXPECT_FALSE(c.url);
       }},
      {"found true with nothing else", Kind::source, R"({"found": true})", Status::found,
       [](const Citation& c) { EXPECT_FALSE(c.title); }},
      {"verse reads a title too", Kind::verse, R"({"title": "x", "found": "yes"})", Status::notFound,
       [](const Citation& c) { EXPECT_EQ(c.title, "x"); }},
  };
  for (const Case& c : cases) {
    Citation citation = searching(c.kind);
    // A title left from earlier shows that apply() replaces old texts: the blank title and the
    // bare `found` rows must end with none.
    citation.title = "old title";
    const Citation before = citation;
    citation.apply(base::parse(c.answer));
    EXPECT_EQ(citation.status, c.status) << c.what;
    c.check(citation);
    EXPECT_EQ(citation.id, before.id);
    EXPECT_EQ(citation.excerpt, before.excerpt);
    EXPECT_EQ(citation.time, before.time);
  }
}

TEST(Citation, FirstJSONObject) {
  // Neither the brace inside the string nor those of the nested objects may end the object early,
  // and an escaped quote must not end the string.
  const auto found = firstJSONObject(
      "Here is what I found: ```json\n{\"note\": \"odd } brace and \\\"quote\\\"\", \"found\": true, "
      "\"nested\": {\"a\": [1, {\"b\": 2}]}}\n``` More text {with braces}.");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["note"], "odd } brace and \"quote\"");
  EXPECT_EQ((*found)["nested"]["a"][1]["b"], 2);
  // The third text does contain a valid object, but its first brace opens {word}, so the result is
  // none.
  for (const char* text : {"no braces at all", "{\"title\": \"cut off\"", "{word} then {\"title\": \"T\"}",
                           "{\"a\": 1,}", ""}) {
    EXPECT_FALSE(firstJSONObject(text)) << text;
  }
}

TEST(Citation, NoteExcerpt) {
  const Uuid a = Uuid::random(), b = Uuid::random();
  const auto words = testing::spoken({{"One.", a}, {"Two", a}, {"words.", a}, {"Three", b}, {"now", b}});
  EXPECT_EQ(noteExcerpt(std::nullopt, words, 3), "");
  EXPECT_EQ(noteExcerpt(5, words, 3), "");
  EXPECT_EQ(noteExcerpt(2, words, 1), "Two words.");
  // Only two sentences exist up to word 2, so asking for four yields those two.
  EXPECT_EQ(noteExcerpt(2, words, 4), "One. Two words.");
  // Reaching back crosses into the other speaker's sentence, and the change is not marked.
  EXPECT_EQ(noteExcerpt(4, words, 2), "Two words. Three now");
}

}  // namespace citation_test
}  // namespace corvel::core
