/*
 * Checks the three steps from separate microphone transcripts to a marked-up session, using
 * hand-made words and loudness functions instead of audio. Small tables pin down single merge
 * rules, and a larger generated input compares merge() with a direct all-pairs version of the same
 * rule. The later tests cover the choice of speakers per strip and the move of notes, highlights
 * and cuts to new word indexes.
 */
#include "src/core/session/mic_transcript.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

using base::Uuid;

// Loudness by strip, the same over every interval; counts its calls.
struct FixedLevels {
  // Decibels by strip; a strip not listed reads as -120.
  std::map<int, double> db;
  mutable int calls = 0;
  MicTranscript::Level fn() const {
    // The returned function captures `this`, so the object has to outlive each use of it, and the
    // calls made through a copy are counted here.
    return [this](int strip, double, double) {
      ++calls;
      const auto it = db.find(strip);
      return it == db.end() ? -120.0 : it->second;
    };
  }
};

MicWord w(const char* text, double start, double end, int strip) { return MicWord{text, start, end, strip}; }

TEST(MicTranscript, Keys) {
  EXPECT_EQ(MicTranscript::key("Hello,"), MicTranscript::key("hello"));
  EXPECT_EQ(MicTranscript::key("don't"), MicTranscript::key("dont"));
  EXPECT_NE(MicTranscript::key("2"), MicTranscript::key("two"));
  // Text made only of punctuation has an empty key, so two such words on different strips count as
  // copies of each other.
  EXPECT_EQ(MicTranscript::key("?!"), "");
}

// Each row puts one word on each of two strips. A 10 dB difference exceeds the 6 dB margin and is
// bleed; a 5 dB difference is not, so those rows reach the duplicate check, where key, overlap and
// loudness decide.
TEST(MicTranscript, BleedIsDroppedAndTheQuieterDuplicateGoes) {
  struct Case {
    const char* what;
    double strip0, strip1;
    MicWord on0, on1;
    std::vector<MicWord> merged;
  };
  const std::vector<Case> cases = {
      {"bleed", -20, -30, w("Hi", 1, 1.5, 0), w("hi", 1, 1.5, 1), {w("Hi", 1, 1.5, 0)}},
      {"quieter duplicate", -20, -25, w("Hi,", 1, 1.5, 0), w("hi", 1.1, 1.4, 1), {w("Hi,", 1, 1.5, 0)}},
      {"different words stay", -20, -25, w("Hi", 1, 1.5, 0), w("yes", 1.1, 1.4, 1),
       {w("Hi", 1, 1.5, 0), w("yes", 1.1, 1.4, 1)}},
      {"equal loudness drops the later", -20, -20, w("so", 1.2, 1.5, 0), w("so", 1, 1.4, 1), {w("so", 1, 1.4, 1)}},
      {"louder later copy wins", -25, -20, w("so", 1, 1.5, 0), w("so", 1.2, 1.4, 1), {w("so", 1.2, 1.4, 1)}},
      {"punctuation only", -20, -22, w("...", 1, 1.5, 0), w("?", 1.1, 1.4, 1), {w("...", 1, 1.5, 0)}},
      {"touching is not overlapping", -20, -20, w("no", 1, 1.5, 0), w("no", 1.5, 2, 1),
       {w("no", 1, 1.5, 0), w("no", 1.5, 2, 1)}},
  };
  for (const Case& c : cases) {
    FixedLevels levels{{{0, c.strip0}, {1, c.strip1}}};
    const auto merged = MicTranscript::merge({{0, {c.on0}}, {1, {c.on1}}}, levels.fn());
    EXPECT_EQ(merged, c.merged) << c.what;
    EXPECT_EQ(levels.calls, 2 * 3) << c.what;  // (1 + strips) per word
  }
}

TEST(MicTranscript, SameStripOverlapsAndSilentStrips) {
  FixedLevels levels{{{0, -20}, {1, -10}}};
  // Strip 1 has no words but is louder: every word of strip 0 is bleed.
  EXPECT_TRUE(MicTranscript::merge({{0, {w("a", 0, 1, 0)}}, {1, {}}}, levels.fn()).empty());
  FixedLevels quiet{{{0, -20}, {1, -90}}};
  // The second "a" overlaps the first on the same strip. Only copies on different strips are
  // duplicates, so both stay.
  const auto kept = MicTranscript::merge({{0, {w("a", 0, 1, 0), w("a", 0.5, 1, 0)}}, {1, {}}}, quiet.fn());
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(MicTranscript::merge({}, quiet.fn()).empty());
}

// Guards the early stop of the scan in merge(): a reference without that stop must give the same
// words in the same order.
TEST(MicTranscript, MergeMatchesTheAllPairsRuleOnARandomCrowd) {
  // Many overlapping copies of a few words on four strips.
  std::map<int, std::vector<MicWord>> streams;
  // A fixed seed makes the sequence, and so any failure, repeatable. The multiplication relies on
  // unsigned wraparound.
  std::uint64_t seed = 12345;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 31 bits divided by 2^31 give a value from 0 up to but not including 1.
    return static_cast<double>(seed >> 33) / static_cast<double>(1ull << 31);
  };
  const char* texts[] = {"yes", "no", "Yes.", "maybe"};
  for (int strip = 0; strip < 4; ++strip) {
    double t = 0;
    for (int i = 0; i < 200; ++i) {
      // Starts grow by less than 0.3 s while words last up to 2 s, so one word can overlap many
      // others on its own strip and on the others.
      t += next() * 0.3;
      streams[strip].push_back(MicWord{texts[static_cast<int>(next() * 4) % 4], t, t + next() * 2, strip});
    }
  }
  // At one moment neighbouring strips differ by 0.5 dB, so strips 0 and 3 differ by 1.5. That is
  // inside the bleed margin, which leaves the whole crowd to the duplicate rule.
  const MicTranscript::Level level = [](int strip, double start, double) { return -20.0 - (strip + start) * 0.5; };
  const auto merged = MicTranscript::merge(streams, level);

  // The rule written out over every pair.
  struct C {
    MicWord w;
    double own;
  };
  std::vector<C> all;
  for (const auto& [strip, words] : streams) {
    for (const MicWord& m : words) {
      double loudest = -1e9;
      for (const auto& [s, unused] : streams) loudest = std::max(loudest, level(s, m.start, m.end));
      const double own = level(strip, m.start, m.end);
      if (own >= loudest - MicTranscript::bleedMargin) all.push_back({m, own});
    }
  }
  // Has to be a stable sort, as in merge(), so that words with equal starts keep their strip order
  // and ties fall the same way.
  std::stable_sort(all.begin(), all.end(), [](const C& a, const C& b) { return a.w.start < b.w.start; });
  std::vector<bool> gone(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      // Checks the overlap for each later word instead of stopping at the first that starts too
      // late.
      if (all[j].w.start < all[i].w.end && all[i].w.strip != all[j].w.strip &&
          MicTranscript::key(all[i].w.text) == MicTranscript::key(all[j].w.text)) {
        gone[all[i].own >= all[j].own ? j : i] = true;
      }
    }
  }
  std::vector<MicWord> expected;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!gone[i]) expected.push_back(all[i].w);
  }
  EXPECT_EQ(merged, expected);
  // Proves that the input did contain duplicates; otherwise equal lists would say little.
  EXPECT_LT(merged.size(), all.size());
}

TEST(MicTranscript, SessionWordsFindOrMakeOneSpeakerPerStrip) {
  SessionData d;
  const Uuid ann = Uuid::random(), tileSpeaker = Uuid::random();
  // The numbers 1, 2 and 5 leave a gap, which shows that new speakers continue after the highest
  // number and do not fill the gap.
  d.speakers = {{ann, 1, "ann", std::nullopt}, {tileSpeaker, 2, std::nullopt, std::nullopt},
                {Uuid::random(), 5, std::nullopt, std::nullopt}};
  d.videoTiles = std::vector<VideoTile>{{3, VideoRegion::full, tileSpeaker, std::nullopt},
                                        {3, VideoRegion::full, ann, std::nullopt},
                                        {4, VideoRegion::full, Uuid::random(), std::nullopt}};
  // Strip 2 appears twice to check that its speaker is reused. Strip 5 has neither label nor
  // color, and strip 6 has a color entry that holds none.
  const std::vector<MicWord> words = {w("a", 0, 1, 2), w("b", 1, 2, 3), w("c", 2, 3, 4), w("d", 3, 4, 5),
                                      w("e", 4, 5, 2), w("f", 5, 6, 6)};
  const auto out = MicTranscript::sessionWords(words, d, {{2, "  Ann "}, {3, "Ann"}, {4, "Guest"}},
                                               {{4, 3}, {6, std::nullopt}});
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].speakerID, ann);          // by label, any case
  EXPECT_EQ(out[1].speakerID, tileSpeaker);  // the strip's first tile wins over its label
  EXPECT_EQ(out[4].speakerID, ann);          // one speaker per strip
  EXPECT_EQ(out[0].text, "a");
  EXPECT_EQ(out[3].start, 3);
  ASSERT_EQ(d.speakers.size(), 6u);
  EXPECT_EQ(d.speakers[3], (Speaker{out[2].speakerID, 6, "Guest", 3}));  // unknown tile speaker: new one
  EXPECT_EQ(d.speakers[4], (Speaker{out[3].speakerID, 7, std::nullopt, std::nullopt}));
  EXPECT_EQ(d.speakers[5].number, 8);
  EXPECT_FALSE(d.speakers[5].colorIndex);

  // Without words no speaker may be made, so the copy must stay equal to the original.
  SessionData untouched = d;
  EXPECT_TRUE(MicTranscript::sessionWords({}, untouched, {}, {}).empty());
  EXPECT_EQ(untouched, d);
  SessionData none;
  MicTranscript::sessionWords({w("x", 0, 1, 0)}, none, {}, {});
  // In a session without speakers, numbering starts at 1.
  EXPECT_EQ(none.speakers.front().number, 1);
}

TEST(MicTranscript, RemapCarriesMarksOverByTime) {
  SessionData d;
  const Uuid s = Uuid::random();
  for (int i = 0; i < 8; ++i) d.words.push_back(Word{"old", 0.8 * i, 0.8 * i + 0.6, s});
  // Old words 3...5 span 2.4 s to 4.6 s.
  const Uuid h = Uuid::random();
  // Only indexes 0 to 7 exist, so the blue highlight's upper end, 9, is out of range.
  d.highlights = {{h, {3, 5}, HighlightColor::orange}, {Uuid::random(), {6, 9}, HighlightColor::blue}};
  d.cuts = {{Uuid::random(), {0, 0}}};
  d.notes = {{Uuid::random(), "n", 2.5, 3, base::Date{}, WordRange{3, 5}, std::nullopt, std::nullopt},
             {Uuid::random(), "early", 0.1, 0, base::Date{}, std::nullopt, std::nullopt, std::nullopt}};
  d.takes = {{Uuid::random(), TakeMark::Kind::stop, 1}};
  d.title = "kept";
  std::vector<Word> next;
  // Each new word lasts 0.5 s, so the one at 2.0 still reaches past 2.4, while the one at 4.6
  // starts just as the old span ends and stays out.
  for (double t : {1.0, 2.0, 2.4, 3.0, 4.0, 4.6, 5.0}) next.push_back(Word{"new", t, t + 0.5, s});
  const SessionData out = MicTranscript::remap(d, next);
  EXPECT_EQ(out.words, next);
  ASSERT_EQ(out.highlights.size(), 1u);  // 6...9 reaches past the old words: gone
  // New words starting before 4.6 and ending after 2.4: 2.0 (ends 2.5), 2.4, 3.0, 4.0.
  EXPECT_EQ(out.highlights[0], (Highlight{h, {1, 4}, HighlightColor::orange}));
  EXPECT_TRUE(out.cuts.empty());  // old word 0 (0...0.6) meets no new word
  // The note was made at 2.5 s; the last new word starting by then is the one at 2.4, index 2.
  EXPECT_EQ(out.notes[0].anchorWord, 2);
  EXPECT_EQ(out.notes[0].context, (WordRange{1, 4}));
  EXPECT_FALSE(out.notes[1].anchorWord);
  EXPECT_EQ(out.takes, d.takes);
  EXPECT_EQ(out.title, "kept");

  // With no new words, marks that need a range disappear and notes stay, without anchor or
  // context.
  const SessionData empty = MicTranscript::remap(d, {});
  EXPECT_TRUE(empty.highlights.empty());
  EXPECT_TRUE(empty.cuts.empty());
  EXPECT_FALSE(empty.notes[0].anchorWord);
  EXPECT_FALSE(empty.notes[0].context);
}

}  // namespace
}  // namespace corvel::core
