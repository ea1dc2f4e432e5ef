/*
 * Checks the transcript queries against small hand-built word lists whose start times or speakers
 * are chosen so the expected indices can be worked out by eye. spoken() serves the tests that
 * depend on texts and speakers, wordsAt() those that depend on times. Expected WordRange values
 * include their last index, whereas the ranges inside a Line exclude it. Tables of cases stream
 * their label or input on failure, so the failing row can be told apart.
 */
#include "src/core/session/transcript_queries.h"

#include <gtest/gtest.h>

#include "src/core/testing/test_words.h"

namespace corvel::core {
namespace transcript_queries_test {

using base::Uuid;
using testing::spoken;
using testing::take;
using testing::wordsAt;
using Kind = TakeMark::Kind;

// Dereferenced at once, so these texts must parse as UUIDs.
const Uuid A = *Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const Uuid B = *Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");

TEST(TranscriptQueries, LinesSplitAtEverySpeakerChange) {
  const auto words = spoken({{"a", A}, {"b", A}, {"c", B}, {"d", A}});
  // The return to A makes a third line instead of joining the first, and each excluded end is the
  // next line's start.
  EXPECT_EQ(lines(words), (std::vector<Line>{{A, {0, 2}}, {B, {2, 3}}, {A, {3, 4}}}));
  EXPECT_TRUE(lines({}).empty());
}

TEST(TranscriptQueries, JoinWords) {
  EXPECT_EQ(joinWords(std::vector<std::string>{"Hello", ",", "world", "."}), "Hello, world.");
  EXPECT_EQ(joinWords(std::vector<std::string>{"a", "", "b"}), "a  b");
  EXPECT_EQ(joinWords(std::vector<std::string>{"", "a"}), "a");
  // Only the first character decides, so ";x" and ":)" attach even though they hold more than
  // punctuation.
  EXPECT_EQ(joinWords(std::vector<std::string>{"ok", "?!", ";x", ":)"}), "ok?!;x:)");
  EXPECT_FALSE(isAttachedPunctuation(""));
  EXPECT_FALSE(isAttachedPunctuation(".\xCC\x81"));  // a full stop with a mark is another character
  EXPECT_TRUE(isAttachedPunctuation(",so"));
}

TEST(TranscriptQueries, FirstWordAtOrAfter) {
  const auto words = wordsAt({0, 1, 2});
  EXPECT_EQ(firstWord(1, words), 1);
  // 1.5 falls while no word starts, so the next one counts; 3 lies past every start and yields the
  // word count.
  EXPECT_EQ(firstWord(1.5, words), 2);
  EXPECT_EQ(firstWord(3, words), 3);
  EXPECT_EQ(firstWord(-1, words), 0);
  EXPECT_EQ(firstWord(5, {}), 0);
}

TEST(TranscriptQueries, TakeMarksLandOnTheNextWordInTimeOrder) {
  const auto words = wordsAt({0, 1, 2});
  const TakeMark late = take(Kind::stop, 9), first = take(Kind::new_, 1), second = take(Kind::stop, 1),
                 between = take(Kind::new_, 1.5), early = take(Kind::stop, 0.5);
  // Given out of order on purpose. early (0.5) sorts ahead of first and second, which tie at 1 and
  // must keep their input order; late (9) has no word after it and vanishes, leaving two map
  // entries.
  const auto placed = takeMarkIndices({late, first, between, second, early}, words);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed.at(1), (std::vector<TakeMark>{early, first, second}));
  EXPECT_EQ(placed.at(2), (std::vector<TakeMark>{between}));
  EXPECT_TRUE(takeMarkIndices({first}, {}).empty());
}

TEST(TranscriptQueries, DimmedRangesOfDiscardedRetakes) {
  const auto words = wordsAt({0, 5, 10, 11, 15, 20, 25});
  struct Case {
    const char* what;
    std::vector<TakeMark> marks;
    std::vector<WordRange> dimmed;
  };
  // Marks map to the first word starting at or after them. In the two-retakes row, 1 and 6 become
  // words 1 and 2, dimming only word 1, while 21 and 30 become 6 and 7 (the word count), dimming
  // word 6. Stops and news at 12 and 13 both land on word 4, so nothing is dimmed.
  const std::vector<Case> cases = {
      {"earlier stop holds", {take(Kind::new_, 20), take(Kind::stop, 12), take(Kind::stop, 10)}, {{2, 4}}},
      {"new without stop", {take(Kind::new_, 5)}, {}},
      {"open stop runs to the end", {take(Kind::stop, 15)}, {{4, 6}}},
      {"stop after every word", {take(Kind::stop, 30)}, {}},
      {"stop and new between two words", {take(Kind::stop, 12), take(Kind::new_, 13)}, {}},
      {"two retakes", {take(Kind::stop, 1), take(Kind::new_, 6), take(Kind::stop, 21), take(Kind::new_, 30)},
       {{1, 1}, {6, 6}}},
  };
  for (const Case& c : cases) EXPECT_EQ(dimmedWordRanges(c.marks, words), c.dimmed) << c.what;
}

Note noteWith(std::optional<std::int64_t> anchor, std::optional<WordRange> context = std::nullopt) {
  Note n;
  n.id = Uuid::random();
  n.anchorWord = anchor;
  n.context = context;
  return n;
}

// In the spoken fixture further down, anchor 6 ("was") runs forward to 7 and back to 5. A second
// sentence steps from word 4 back to 2, and a third starts from word 1, which is a sentence by
// itself because word 0 ends in a full stop.
TEST(TranscriptQueries, NoteContextFromRangesAndSentences) {
  std::vector<Word> hundred = wordsAt(std::vector<double>(100, 0), A);
  EXPECT_EQ(noteContextRanges({noteWith(std::nullopt, WordRange{5, 500})}, hundred, 2),
            (std::vector<WordRange>{{5, 99}}));
  EXPECT_TRUE(noteContextRanges({noteWith(std::nullopt, WordRange{150, 160})}, hundred, 2).empty());
  EXPECT_TRUE(noteContextRanges({noteWith(std::nullopt)}, hundred, 2).empty());
  // 100 is one past the last valid index.
  EXPECT_TRUE(noteContextRanges({noteWith(100)}, hundred, 2).empty());

  // B: "Right. So." / A: "we went there. It was" / A: "great?" / A: "Yes"
  const auto words = spoken({{"Right.", B}, {"So.", B}, {"we", A}, {"went", A}, {"there.", A}, {"It", A},
                             {"was", A}, {"great?", A}, {"Yes", A}});
  // Anchor mid-sentence, two sentences: "we went there." and "It was great?".
  EXPECT_EQ(noteContextRanges({noteWith(6)}, words, 2), (std::vector<WordRange>{{2, 7}}));
  // One more sentence reaches back into B's words: split at the speaker change.
  EXPECT_EQ(noteContextRanges({noteWith(6)}, words, 3), (std::vector<WordRange>{{1, 1}, {2, 7}}));
  // Anchor on the question mark ends the context there.
  EXPECT_EQ(noteContextRanges({noteWith(7)}, words, 1), (std::vector<WordRange>{{5, 7}}));
  // A context range split at speaker changes, notes in order, flat.
  EXPECT_EQ(noteContextRanges({noteWith(std::nullopt, WordRange{0, 3}), noteWith(8)}, words, 1),
            (std::vector<WordRange>{{0, 1}, {2, 3}, {8, 8}}));
}

TEST(TranscriptQueries, SpeakerSharesRoundHalfAway) {
  auto shares = speakerShares(spoken({{"a", A}, {"b", B}, {"c", B}}));
  EXPECT_EQ(shares.at(A), (SpeakerShare{1, 33}));
  EXPECT_EQ(shares.at(B), (SpeakerShare{2, 67}));
  // One word in eight gives exactly 12.5 and 87.5 percent. The expected 13 tells rounding away
  // from zero apart from rounding to even, which would give 12.
  std::vector<std::pair<std::string, Uuid>> eight{{"a", A}};
  for (int i = 0; i < 7; ++i) eight.push_back({"b", B});
  shares = speakerShares(spoken(eight));
  EXPECT_EQ(shares.at(A).percent, 13);
  EXPECT_EQ(shares.at(B).percent, 88);
  EXPECT_TRUE(speakerShares({}).empty());
}

TEST(TranscriptQueries, SearchIgnoresCaseAndPunctuationAndMatchesTheLastWordAsAPrefix) {
  // Words 4 and 5 hold the accented letter in its precomposed and decomposed forms, so a search in
  // either form must find both. The lone dash at 2 has an empty key and must not break up a
  // phrase.
  const auto words = spoken({{"dont.", A}, {"New", A}, {"—", A}, {"York", A}, {"caf\xC3\xA9", A},
                             {"cafe\xCC\x81s", A}, {"new", B}, {"yorkers!", B}});
  struct Case {
    const char* search;
    std::vector<WordRange> matches;
  };
  // Plain "cafe" finds nothing because a prefix may not end inside an accented character. "yorkers
  // new" fails since those words stand in the opposite order.
  const std::vector<Case> cases = {
      {"Don't", {{0, 0}}},
      {"new yo", {{1, 3}, {6, 7}}},  // across a punctuation-only word
      {"  NEW\xC2\xA0york  ", {{1, 3}, {6, 7}}},
      {"?!", {}},
      {"", {}},
      {"cafe", {}},
      {"cafe\xCC\x81", {{4, 4}, {5, 5}}},  // canonically equivalent, prefix in whole characters
      {"york caf", {{3, 4}}},
      {"yorkers new", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(searchMatches(c.search, words), c.matches) << c.search;
}

TEST(TranscriptQueries, ShortDeviceNames) {
  // Covers both sides of the length limit: four capitals are recast, three stay. A name of spaces
  // alone comes back unchanged, while leading spaces before a real name are skipped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MacBook Pro Microphone", "Comp Mic"},
      {"Built-in Microphone", "Comp Mic"},
      {"LG Studio Display Audio", "Comp Mic"},
      {"Ann's iPhone Microphone", "iPhone"},
      {"SHURE MV7", "Shure"},
      {"RODE NT-USB", "Rode"},
      {"USB Audio", "USB"},
      {"Scarlett 2i2", "Scarlett"},
      {"   ", "   "},
      {"", ""},
      {"  ZOOM  H6", "Zoom"},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(shortDeviceName(name), label) << name;
}

}  // namespace transcript_queries_test
}  // namespace corvel::core
