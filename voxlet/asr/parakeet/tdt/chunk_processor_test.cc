/*
 * Checks chunk layout, seam merging and the energy thresholds on synthetic signals and
 * hand-written token lists, so no recognizer has to be created. Layout and energy cases wrap a
 * sample array through one helper and query the processor directly. Merge cases build short token
 * lists, run them through a merge or clean-up step and mostly compare the remaining ids. The
 * expected numbers rest on a grid of 1,280 samples, which is one encoder frame of 0.08 s at 16
 * kHz, so a change to that grid shifts nearly all of them.
 */
#include "voxlet/asr/parakeet/tdt/chunk_processor.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

using Start = ChunkProcessor::ChunkStartDecision;

// The defaults give two seconds of overlap, one frame of mel context and no warm-up prefix. Merge
// tests pass an empty signal because merging works on tokens alone.
ChunkProcessor processor(std::vector<float> samples, double overlap = 2.0, int64_t mel = 1280, int64_t warm = 0) {
  // The size must be read before the vector is moved. Both are arguments of the same constructor
  // call, whose evaluation order is unspecified, so an inline size() could see an emptied vector.
  const auto n = static_cast<int64_t>(samples.size());
  return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::move(samples)), n, AppLogger("ChunkProcessor"),
                        overlap, mel, warm);
}

TEST(ChunkLayoutTest, ChunkAndStrideFromContextAndOverlap) {
  auto p = processor({});
  // 239,360 is 187 frames. Taking off 2 s of overlap, 32,000 samples, leaves 207,360, exactly 162
  // frames, so no further rounding shows here.
  EXPECT_EQ(p.chunkLayout(false, AsrModelVersion::v3), (ChunkProcessor::Layout{239360, 207360, 0, 0}));
  // The mel context is paid for out of the chunk: one frame of context shortens both the chunk and
  // the stride by 1,280 samples.
  EXPECT_EQ(p.chunkLayout(true, AsrModelVersion::v2), (ChunkProcessor::Layout{238080, 206080, 1280, 0}));
  auto warm = processor({}, 2.0, 1280, 3);
  EXPECT_EQ(warm.chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 3840);
  // Version v2, an unset version and tdtJa all get no prefix, even though three frames are
  // configured.
  for (auto v : {std::optional<AsrModelVersion>{AsrModelVersion::v2}, std::optional<AsrModelVersion>{},
                 std::optional<AsrModelVersion>{AsrModelVersion::tdtJa}})
    EXPECT_EQ(warm.chunkLayout(false, v).warmupPrefixSamples, 0);
  EXPECT_EQ(warm.chunkLayout(true, AsrModelVersion::v3).warmupPrefixSamples, 0);
  // An oversized context still leaves a chunk of one whole frame.
  EXPECT_EQ(processor({}, 2.0, 238560).chunkLayout(true, {}).chunkSamples, 1280);
  EXPECT_EQ(processor({}, 0.0).strideSamples(100000), 99840);
  // Overlap is cut to half a chunk.
  EXPECT_EQ(processor({}, 10.0).strideSamples(100000), 49920);  // 100,000 - 49,920, down to the grid
}

TEST(ChunkLayoutTest, SpeechEndScansBackForTheLastAudibleFrame) {
  // Complete silence reports the full 5,000 samples, not 0.
  EXPECT_EQ(processor(std::vector<float>(5000, 0.0f)).speechEndSamples(), 5000);
  std::vector<float> s(12800, 0.0f);
  std::fill(s.begin(), s.begin() + 1280, 0.5f);
  EXPECT_EQ(processor(s).speechEndSamples(), 1280);
  // The recording is shorter than one frame, so the end is capped at its 700 samples rather than
  // rounded up to 1,280.
  EXPECT_EQ(processor(std::vector<float>(700, 0.5f)).speechEndSamples(), 700);
}

TEST(ChunkLayoutTest, WarmupPrefixLooksAtTheNextFifthOfASecond) {
  std::vector<float> s(20000, 0.0f);
  std::fill(s.begin() + 8200, s.end(), 0.5f);
  auto p = processor(s);
  // The position equals the recording length, so the look-ahead is empty and the answer defaults
  // to true.
  EXPECT_TRUE(p.shouldUseWarmupPrefix(20000));
  EXPECT_FALSE(p.shouldUseWarmupPrefix(5000));  // 3,200 quiet samples, then speech
  // The window runs from 6,000 to 9,200 and speech begins at 8,200, so its last 1,000 samples are
  // enough to make it count.
  EXPECT_TRUE(p.shouldUseWarmupPrefix(6000));
}

TEST(ChunkStartsTest, ShortRecordingsHaveOneChunk) {
  auto p = processor(std::vector<float>(200000, 0.1f));
  EXPECT_EQ(p.regularChunkStarts(207360), (std::vector<Start>{{0, false}}));
  EXPECT_EQ(p.silenceAlignedChunkStarts(239360, 207360, true), (std::vector<Start>{{0, false}}));
}

// With equal energy everywhere no candidate beats the nominal boundary, so the search must not
// drift to the first position it tries.
TEST(ChunkStartsTest, ConstantLevelKeepsNominalStarts) {
  auto p = processor(std::vector<float>(500000, 0.1f));
  auto starts = p.silenceAlignedChunkStarts(239360, 207360, false);
  EXPECT_EQ(starts, (std::vector<Start>{{0, false}, {207360, false}, {414720, false}}));
  EXPECT_EQ(starts, p.regularChunkStarts(207360));
}

TEST(ChunkStartsTest, BoundaryMovesToTheEarliestDigitalSilence) {
  std::vector<float> s(500000, 0.1f);
  // Silence well before the nominal boundary at 207,360, inside the wide window.
  std::fill(s.begin() + 180000, s.begin() + 190000, 0.0f);
  auto starts = processor(s).silenceAlignedChunkStarts(239360, 207360, false);
  ASSERT_GE(starts.size(), 2u);
  // The first grid position whose ±1,280 window is all zero.
  EXPECT_EQ(starts[1].start, 181760);
}

TEST(ChunkStartsTest, EverySampleIsCoveredWhenABoundaryMovesBack) {
  // The last nominal start is pulled back four seconds into silence; the chunk
  // from there would stop two seconds short of the end.
  const int64_t C = 239360, S = 207360;
  // The length is 413,440, so an unmoved second chunk would reach the end: 207,360 + 239,360 =
  // 446,720.
  const int64_t T = S + S - 1280;
  std::vector<float> s(static_cast<size_t>(T), 0.1f);
  // The silence is exactly one scoring window wide, centred on 144,640. A chunk from there ends at
  // 384,000, leaving 29,440 samples that only an added start can cover.
  std::fill(s.begin() + 143360, s.begin() + 145920, 0.0f);
  auto starts = processor(s).silenceAlignedChunkStarts(C, S, false);
  ASSERT_GE(starts.size(), 2u);
  EXPECT_LT(starts[1].start, S);
  EXPECT_GE(starts.back().start + C, T);
  // Neighbouring chunks may touch but not leave a hole; checking the last chunk alone would miss a
  // gap in the middle.
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_LE(starts[i].start, starts[i - 1].start + C);
}

// Every token lasts one frame, so it ends at ts + 1; the midpoint figures below depend on this.
DecodedToken tk(int64_t id, int64_t ts, float conf = 0.9f) { return {id, ts, conf, 1}; }
std::vector<int64_t> ids(const std::vector<DecodedToken>& v) {
  std::vector<int64_t> out;
  for (const auto& t : v) out.push_back(t.token);
  return out;
}

// The left list ends at frame 100, exactly where the right one begins. With no shared time the
// lists are simply joined, and the repeated ids 1 and 2 must survive.
TEST(ChunkMergeTest, EmptyAndTouchingListsAreJoined) {
  auto p = processor({});
  std::vector<DecodedToken> a{tk(1, 98), tk(2, 99)}, b{tk(1, 100), tk(2, 101)};
  EXPECT_EQ(p.mergeChunks({}, b, std::nullopt, std::nullopt), b);
  EXPECT_EQ(p.mergeChunks(a, {}, std::nullopt, std::nullopt), a);
  EXPECT_EQ(ids(p.mergeChunks(a, b, std::nullopt, std::nullopt)), (std::vector<int64_t>{1, 2, 1, 2}));
}

// Ids 3, 4 and 5 match at most one frame apart. The right copies carry low confidence and slightly
// different times, so the checks on merged[2] show that the left copy was taken whole.
TEST(ChunkMergeTest, ContiguousRunAlignsTheOverlapAndKeepsLeftTokens) {
  auto p = processor({});
  std::vector<DecodedToken> left{tk(1, 10), tk(2, 14), tk(3, 18), tk(4, 22), tk(5, 26)};
  std::vector<DecodedToken> right{tk(3, 19, 0.1f), tk(4, 22, 0.1f), tk(5, 27, 0.1f), tk(6, 31), tk(7, 35)};
  auto merged = p.mergeChunks(left, right, std::nullopt, std::nullopt);
  EXPECT_EQ(ids(merged), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(merged[2].confidence, 0.9f);
  EXPECT_EQ(merged[2].timestamp, 18);
}

TEST(ChunkMergeTest, MatchesNeedCloseStartTimes) {
  auto p = processor({});
  // 13 frames apart (1.04 s) never match; the midpoint cut decides.
  std::vector<DecodedToken> left{tk(1, 0), tk(2, 20), tk(3, 25), tk(4, 40)};
  std::vector<DecodedToken> right{tk(2, 33), tk(3, 38), tk(9, 50)};
  auto far = p.mergeChunks(left, right, std::nullopt, std::nullopt);
  EXPECT_EQ(ids(far), (std::vector<int64_t>{1, 2, 3, 3, 9}));
  std::vector<DecodedToken> near{tk(2, 32), tk(3, 37), tk(9, 50)};
  // Twelve frames, 0.96 s, is close enough to match. After the last matched pair the right list
  // takes over, so left token 4 is dropped.
  EXPECT_EQ(ids(p.mergeChunks(left, near, std::nullopt, std::nullopt)), (std::vector<int64_t>{1, 2, 3, 9}));
}

// Ids 1 and 2 match on both sides and frame a stretch where the decodes disagree. Three right
// tokens beat two left ones; at two against two, the left side wins.
TEST(ChunkMergeTest, LongerGapBetweenMatchesWins) {
  auto p = processor({});
  std::vector<DecodedToken> left{tk(1, 10), tk(20, 11), tk(21, 12), tk(2, 13)};
  std::vector<DecodedToken> right{tk(1, 10), tk(30, 11), tk(31, 11), tk(32, 12), tk(2, 13)};
  EXPECT_EQ(ids(p.mergeChunks(left, right, std::nullopt, std::nullopt)), (std::vector<int64_t>{1, 30, 31, 32, 2}));
  std::vector<DecodedToken> even{tk(1, 10), tk(30, 11), tk(31, 12), tk(2, 13)};
  EXPECT_EQ(ids(p.mergeChunks(left, even, std::nullopt, std::nullopt)), (std::vector<int64_t>{1, 20, 21, 2}));
}

TEST(ChunkMergeTest, CaseVariantsMatchAndTheLeftSpellingStays) {
  Vocabulary vocab{{1, "\u2581The"}, {2, "\u2581the"}, {3, "\u2581cat"}, {4, "\u2581sat"}};
  auto variants = ChunkProcessor::caseVariantCanonicalIds(vocab);
  ASSERT_TRUE(variants.has_value());
  // The lower-case id is the shared one although the capitalised form has the smaller id.
  EXPECT_EQ(variants->at(1), 2);
  auto p = processor({});
  std::vector<DecodedToken> left{tk(1, 10), tk(3, 14)};
  std::vector<DecodedToken> right{tk(2, 10), tk(3, 14), tk(4, 18)};
  EXPECT_EQ(ids(p.mergeChunks(left, right, std::nullopt, variants)), (std::vector<int64_t>{1, 3, 4}));
}

TEST(ChunkMergeTest, VocabularyTables) {
  // "And", "ing" and the like lack the word marker, so they may continue a word and are not splice
  // points. The comma is one without the marker.
  Vocabulary vocab{{1, "And"}, {2, "and"}, {3, "AND"}, {4, ","}, {5, "ing"}, {6, "\u2581go"}, {7, ""}};
  auto variants = ChunkProcessor::caseVariantCanonicalIds(vocab);
  EXPECT_EQ(variants, (std::map<int64_t, int64_t>{{1, 2}, {2, 2}, {3, 2}}));
  // Without a lower-case form the group still needs one shared id, and here that is 1.
  EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "And"}, {3, "AND"}}),
            (std::map<int64_t, int64_t>{{1, 1}, {3, 1}}));
  EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({{1, "a"}, {2, "b"}}).has_value());
  EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(vocab), (std::set<int64_t>{4, 6}));
  EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}).has_value());
}

TEST(ChunkMergeTest, MidpointCutKeepsUnfinishedWords) {
  auto p = processor({});
  // One left token inside the overlap: a midpoint cut, never an alignment.
  std::set<int64_t> safe{1, 3, 5};
  std::vector<DecodedToken> left{tk(1, 0), tk(2, 40)};
  std::vector<DecodedToken> right{tk(4, 38), tk(5, 41), tk(6, 44)};
  // Midpoint (3.28 + 3.04) / 2 = 3.16 s: left keeps frame 0 only, but its cut
  // lands on a continuation with no word start after it, so left stays whole.
  auto merged = p.mergeChunks(left, right, safe, std::nullopt);
  // On the right, token 4 at 3.04 s lies before the cut and is dropped, while 5 at 3.28 s starts a
  // word, so the right side can begin there cleanly.
  EXPECT_EQ(ids(merged), (std::vector<int64_t>{1, 2, 5, 6}));
}

TEST(ChunkMergeTest, MonotonicTimestamps) {
  // The 4 at the third place exceeds its direct predecessor's original 3 but is still behind the
  // running maximum 5, so it is raised too.
  auto out = ChunkProcessor::enforceMonotonicTimestamps({tk(1, 5), tk(2, 3), tk(3, 4), tk(4, 9)});
  std::vector<int64_t> ts;
  for (const auto& t : out) ts.push_back(t.timestamp);
  EXPECT_EQ(ts, (std::vector<int64_t>{5, 5, 5, 9}));
}

TEST(SeamWordCollapseTest, DropsCaseVariantRepeatsAcrossASeam) {
  Vocabulary vocab{{1, "\u2581and"}, {2, "\u2581And"}, {3, "\u2581The"}, {4, "\u2581the"},
                   {5, "\u2581end"}, {6, "."},        {7, "\u2581End"}, {8, "\u25814th"}, {9, "\u25814TH"}};
  auto p = processor({});
  struct Case {
    std::vector<DecodedToken> in;
    std::vector<int64_t> kept;
  };
  // In order: the lower-case word wins from either side; an exact repeat stays; a full stop
  // between the words keeps both; so does a distance of 30 frames (2.4 s) where 12 (0.96 s)
  // collapses; and words that open with a digit are left alone.
  const Case cases[] = {
      {{tk(1, 0), tk(2, 12)}, {1}},
      {{tk(3, 0), tk(4, 12)}, {4}},
      {{tk(4, 0), tk(4, 12)}, {4, 4}},
      {{tk(5, 0), tk(6, 1), tk(7, 12)}, {5, 6, 7}},
      {{tk(1, 0), tk(2, 30)}, {1, 2}},
      {{tk(8, 0), tk(9, 12)}, {8, 9}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(p.collapseSeamWordDuplicates(c.in, vocab)), c.kept);
}

TEST(SeamGapRepairTest, AdaptiveThresholdIsBounded) {
  // Digital silence offers no level to adapt to, and the result is the upper limit, the same value
  // a very loud signal is held to.
  EXPECT_EQ(processor(std::vector<float>(12800, 0.0f)).adaptiveSpeechRmsThreshold(), 0.008f);
  EXPECT_EQ(processor(std::vector<float>(12800, 0.9f)).adaptiveSpeechRmsThreshold(), 0.008f);
  EXPECT_EQ(processor(std::vector<float>(12800, 1e-5f)).adaptiveSpeechRmsThreshold(), 0.0005f);
  // Between the limits the threshold is 0.3 times the level of this constant signal: 0.01 gives
  // 0.003.
  EXPECT_NEAR(processor(std::vector<float>(12800, 0.01f)).adaptiveSpeechRmsThreshold(), 0.003f, 1e-6);
  std::vector<float> s(1280 * 10, 0.0f);
  std::fill(s.begin(), s.begin() + 1280 * 7, 0.1f);
  // Seven of the ten frames exceed 0.05, and 7 × 0.08 s = 0.56 s. The result counts loud frames,
  // not the length of the range.
  EXPECT_NEAR(processor(s).speechLikeSeconds(0, 1280 * 10, 0.05f), 0.56, 1e-9);
}

}  // namespace
}  // namespace voxlet
