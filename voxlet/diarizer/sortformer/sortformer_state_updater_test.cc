/*
 * Feeds hand-made embeddings and probabilities through the updater and checks which frames end up
 * where. The inputs carry their own identity: an embedding holds its frame's number and a
 * probability its index, so a wrong offset shows up as a wrong value. The first tests cover
 * slicing and failures, the next run whole streams until the FIFO and the cache overflow, and the
 * last check the scoring and selection steps on small arrays. State persists across the chunks of
 * a stream test, so the order of its loop matters.
 */
#include "voxlet/diarizer/sortformer/sortformer_state_updater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace voxlet {
namespace {

// Used to size the arrays by hand, so both must equal numSpeakers and preEncoderDims of the
// presets used here.
constexpr int64_t S = 4, D = 512;

// Embeddings whose every value names the frame: frame f of this chunk holds base + f.
std::vector<float> embeddings(int64_t frames, float base) {
  std::vector<float> e(static_cast<size_t>(frames * D));
  for (int64_t f = 0; f < frames; ++f) std::fill_n(e.begin() + f * D, D, base + static_cast<float>(f));
  return e;
}

// Predictions numbered by their index, so slices can be recognised.
std::vector<float> numbered(int64_t frames) {
  std::vector<float> p(static_cast<size_t>(frames * S));
  std::iota(p.begin(), p.end(), 0.0f);
  return p;
}

// 13 frames without left context and with 7 on the right leave a core of 6, so the first 6 * 4 =
// 24 values are confirmed and the other 28 tentative. The FIFO starts empty, so its probabilities
// are exactly the confirmed ones.
TEST(SortformerStateUpdaterTest, FirstChunkSplitsCoreFromRightContext) {
  SortformerStateUpdater updater(SortformerConfig::balancedV2_1());
  SortformerStreamingState state(updater.config());
  auto preds = numbered(13);
  auto r = updater.streamingUpdate(state, embeddings(13, 0), preds, 0, 7);
  EXPECT_EQ(r.confirmed, std::vector<float>(preds.begin(), preds.begin() + 24));
  EXPECT_EQ(r.tentative, std::vector<float>(preds.begin() + 24, preds.end()));
  EXPECT_EQ(r.confirmedFrameCount(), 6);
  EXPECT_EQ(r.tentativeFrameCount(), 7);
  EXPECT_EQ(state.fifoLength, 6);
  EXPECT_EQ(state.fifo.size(), 6u * D);
  EXPECT_EQ(state.fifo[0], 0.0f);
  EXPECT_EQ(*state.fifoPreds, r.confirmed);
}

// The 19 rows of preds are 2 cache, 3 FIFO, 1 left-context, 6 core and 7 right-context frames. The
// core therefore starts at row 6, value 24, and the tentative part at row 12, value 48.
TEST(SortformerStateUpdaterTest, LaterChunkSkipsCacheFifoAndLeftContextAndRefreshesTheFifo) {
  SortformerStateUpdater updater(SortformerConfig::balancedV2_1());
  SortformerStreamingState state(updater.config());
  state.spkcache = embeddings(2, 100);
  state.spkcacheLength = 2;
  state.fifo = embeddings(3, 200);
  state.fifoLength = 3;
  // Minus one cannot occur in numbered(), so a stale value left in the FIFO would be noticed.
  state.fifoPreds = std::vector<float>(12, -1.0f);
  auto preds = numbered(2 + 3 + 14);
  auto r = updater.streamingUpdate(state, embeddings(14, 300), preds, 1, 7);
  EXPECT_EQ(r.confirmed.front(), static_cast<float>((2 + 3 + 1) * S));
  EXPECT_EQ(r.confirmed.size(), 24u);
  EXPECT_EQ(r.tentative.front(), static_cast<float>((2 + 3 + 1 + 6) * S));
  // The model's new view of the FIFO frames replaces the old one.
  std::vector<float> expected(preds.begin() + 2 * S, preds.begin() + 5 * S);
  expected.insert(expected.end(), r.confirmed.begin(), r.confirmed.end());
  EXPECT_EQ(*state.fifoPreds, expected);
  // The core follows the left-context frame: embeddings 301…306.
  EXPECT_EQ(state.fifo[3 * D], 301.0f);
  EXPECT_EQ(state.fifoLength, 9);
}

TEST(SortformerStateUpdaterTest, ShortArraysFailWithTheirOwnMessage) {
  SortformerStateUpdater updater(SortformerConfig::balancedV2_1());
  struct Case {
    const char* name;
    int64_t fifo;
    int64_t embFrames;
    int64_t predValues;
    SortformerError::Kind kind;
    const char* text;
  };
  // The first two cases differ in how far preds reach: 51 values cover the core's 24 but not all
  // 52, while 23 miss even the core. Three FIFO frames need 12 values, checked before the chunk is
  // looked at. With 5 frames against a right context of 7 the core would be -2, and the message
  // asks for both contexts: 7 * 512 = 3584 values against 2560.
  const std::vector<Case> cases = {
      {"tentative", 0, 13, 13 * S - 1, SortformerError::Kind::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 52 > 51"},
      {"chunk", 0, 13, 6 * S - 1, SortformerError::Kind::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for chunk in streaming update: 24 > 23"},
      {"FIFO", 3, 14, 2 * S, SortformerError::Kind::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for FIFO in streaming update: 12 > 8"},
      {"no core", 0, 5, 100, SortformerError::Kind::insufficientChunkLength,
       "Insufficient chunk length: Not enough chunk embeddings for streaming update: 3584 > 2560"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SortformerStreamingState state(updater.config());
    if (c.fifo) {
      state.fifo = embeddings(c.fifo, 0);
      state.fifoLength = c.fifo;
      state.fifoPreds = std::vector<float>(static_cast<size_t>(c.fifo * S), 0.5f);
    }
    // Compared after the throw. fifoPreds is left out of the comparison because the update may
    // refresh it before it fails.
    const auto before = state;
    try {
      // The temporary vectors live until the end of the call expression, so the spans made from
      // them stay valid throughout the update.
      updater.streamingUpdate(state, embeddings(c.embFrames, 0), std::vector<float>(static_cast<size_t>(c.predValues)),
                              c.fifo ? 1 : 0, 7);
      ADD_FAILURE() << "accepted";
    } catch (const SortformerError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(state.fifoLength, before.fifoLength);
    EXPECT_EQ(state.fifo, before.fifo);
  }
}

// Probabilities of one chunk after `memory` cache and FIFO frames: core frame
// g (counted over the stream) is silent when g % 3 == 0, else speaker g % 4
// speaks alone. Context frames are silent.
std::vector<float> chunkPreds(int64_t memory, int64_t k, int64_t lc) {
  // 13 is the core of 6 plus the right context of 7. For example, k = 1 and j = 1 give g = 7,
  // which is not a multiple of 3, so speaker 7 % 4 = 3 gets 0.9. Rows for the memory frames stay
  // zero.
  std::vector<float> p(static_cast<size_t>((memory + lc + 13) * S), 0.0f);
  for (int64_t j = 0; j < 6; ++j) {
    const int64_t g = k * 6 + j;
    if (g % 3 == 0) continue;
    p[static_cast<size_t>((memory + lc + j) * S + g % 4)] = 0.9f;
  }
  return p;
}

// Seven chunks of 6 core frames bring the FIFO to 42, and only the last one overflows it: 31
// frames move and 11 stay. Both the silence count and the mean are then recomputed from the frame
// numbers.
TEST(SortformerStateUpdaterTest, OverflowingFifoMovesFramesToTheCacheAndAveragesOnlySilence) {
  const auto config = SortformerConfig::fastV2_1();
  SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  for (int64_t k = 0; k < 7; ++k) {
    const int64_t lc = k ? 1 : 0;
    const int64_t memory = state.spkcacheLength + state.fifoLength;
    auto preds = chunkPreds(memory, k, lc);
    // The FIFO frames are judged again as when they entered.
    for (int64_t f = 0; f < state.fifoLength; ++f)
      for (int64_t s = 0; s < S; ++s)
        preds[static_cast<size_t>((state.spkcacheLength + f) * S + s)] =
            (*state.fifoPreds)[static_cast<size_t>(f * S + s)];
    updater.streamingUpdate(state, embeddings(lc + 13, static_cast<float>(k * 100)), preds, lc, 7);
    if (k < 6) {
      EXPECT_EQ(state.spkcacheLength, 0);
    }
  }
  // The oldest 31 of the 42 FIFO frames moved.
  EXPECT_EQ(state.fifoLength, 11);
  EXPECT_EQ(state.spkcacheLength, 31);
  // The cache has not passed its limit yet, so no probabilities are stored for it.
  EXPECT_FALSE(state.spkcachePreds.has_value());
  double silentSum = 0;
  int64_t silent = 0;
  for (int64_t g = 0; g < 31; ++g) {
    if (g % 3) continue;
    const int64_t k = g / 6;
    // Rebuilds the embedding value of stream frame g: chunk base, plus one for the left-context
    // frame that later chunks have, plus the position in the core. Frame 6 gives 100 + 1 + 0 =
    // 101. The 11 silent frames sum to 2524, a mean of about 229.45.
    silentSum += static_cast<double>(k * 100 + (k ? 1 : 0) + g % 6);
    ++silent;
  }
  EXPECT_EQ(state.silenceFrameCount, silent);
  EXPECT_NEAR(state.meanSilenceEmbedding[0], silentSum / static_cast<double>(silent), 1e-3);
  // The last dimension is checked too, which shows that the mean covers the whole embedding.
  EXPECT_NEAR(state.meanSilenceEmbedding[511], silentSum / static_cast<double>(silent), 1e-3);
}

// After 31 chunks the FIFO holds 186 frames and still fits; the 32nd makes 192, moving 144 and
// leaving 48. Another 23 chunks bring it back to 186, and the 24th moves 144 more. FIFO rows are
// not copied forward as in the test above, since only lengths are checked.
TEST(SortformerStateUpdaterTest, BalancedPresetMovesAfter32ChunksAndCompressesAfter24More) {
  const auto config = SortformerConfig::balancedV2_1();
  SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  for (int64_t k = 0; k < 56; ++k) {
    const int64_t memory = state.spkcacheLength + state.fifoLength;
    updater.streamingUpdate(state, embeddings(k ? 14 : 13, static_cast<float>(k)), chunkPreds(memory, k, k ? 1 : 0),
                            k ? 1 : 0, 7);
    if (k == 30) {
      EXPECT_EQ(state.spkcacheLength, 0);
    }
    if (k == 31) {
      EXPECT_EQ(state.fifoLength, 48);
      EXPECT_EQ(state.spkcacheLength, 144);
    }
    if (k == 54) {
      EXPECT_EQ(state.spkcacheLength, 144);
    }
  }
  // The cache reached 144 + 144 = 288 frames and was compressed to 188, which also created its
  // probabilities.
  EXPECT_EQ(state.spkcacheLength, 188);
  EXPECT_EQ(state.spkcache.size(), 188u * D);
  ASSERT_TRUE(state.spkcachePreds);
  EXPECT_EQ(state.spkcachePreds->size(), 188u * S);
}

TEST(SortformerStateUpdaterTest, CompressionKeepsConfidentFramesPerSpeakerAndSilenceSlots) {
  const auto config = SortformerConfig::fastV2_1();
  SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  const int64_t N = 217;
  state.spkcacheLength = N;
  state.spkcache = embeddings(N, 0);
  std::vector<float> preds(static_cast<size_t>(N * S), 0.05f);
  // Speaker 0 speaks in frames 0..99, speaker 1 in 100..159, speaker 2 in 160..169; speaker 3 never.
  for (int64_t f = 0; f < N; ++f) {
    int64_t s = f < 100 ? 0 : f < 160 ? 1 : f < 170 ? 2 : -1;
    // Speaking frames get between 0.6 and about 0.86, so they differ in score yet all stay above
    // one half.
    if (s >= 0) preds[static_cast<size_t>(f * S + s)] = 0.6f + 0.3f * static_cast<float>(f % 7) / 7.0f;
  }
  state.spkcachePreds = preds;
  // No frame number is negative, so -7 marks the slots filled from the silence mean.
  state.meanSilenceEmbedding.assign(D, -7.0f);
  updater.compressSpkcache(state);

  ASSERT_EQ(state.spkcacheLength, 188);
  int silenceSlots = 0;
  int64_t previousSpeaker = -1, previousFrame = -1;
  std::vector<int> perSpeaker(S, 0);
  for (int64_t j = 0; j < 188; ++j) {
    const float e = state.spkcache[static_cast<size_t>(j * D)];
    const float* p = state.spkcachePreds->data() + j * S;
    if (e == -7.0f) {
      ++silenceSlots;
      EXPECT_EQ(p[0] + p[1] + p[2] + p[3], 0.0f);
      continue;
    }
    // The embedding holds the source frame's number, which leads back to its speaker. Frames 170
    // to 216 have none and must not appear; one that did would count as speaker 2 and fail the
    // probability check below.
    const int64_t frame = static_cast<int64_t>(e);
    const int64_t speaker = frame < 100 ? 0 : frame < 160 ? 1 : 2;
    // Never chosen for a speaker it does not speak for: its slot's probability is above 0.5.
    EXPECT_GT(p[speaker], 0.5f);
    ++perSpeaker[static_cast<size_t>(speaker)];
    // Speaker by speaker, each in time order.
    if (speaker == previousSpeaker) {
      EXPECT_GT(frame, previousFrame);
    }
    EXPECT_GE(speaker, previousSpeaker);
    previousSpeaker = speaker;
    previousFrame = frame;
  }
  // Three reserved slots for each of 4 speakers make 12; slots that no usable score fills are
  // added to them.
  EXPECT_GE(silenceSlots, 12);
  EXPECT_EQ(perSpeaker[2], 10);  // every frame of the quiet speaker survives
  EXPECT_GT(perSpeaker[0], 0);
  EXPECT_GT(perSpeaker[1], 0);
}

// The limits 0.25 and 0.75 are the threshold and one minus it. They raise 0.1 to 0.25 in the first
// logarithm and cut 0.9 and 1.2 to 0.75 in the second, while 1.2 stays uncut in the first. The
// first score comes to about -1.26.
TEST(SortformerStateUpdaterTest, ScoresFollowTheLogFormula) {
  SortformerStateUpdater updater(SortformerConfig::fastV2_1());
  std::vector<float> p{0.9f, 0.1f, 0.3f, 1.2f};
  auto scores = updater.getLogPredScores(p, 1);
  auto term = [](float v) { return std::log1p(-std::clamp(v, 0.0f, 0.75f)); };
  const float sum = term(0.9f) + term(0.1f) + term(0.3f) + term(1.2f);
  EXPECT_NEAR(scores[0], std::log(0.9f) - term(0.9f) + 0.6931472f + sum, 1e-5);
  EXPECT_NEAR(scores[1], std::log(0.25f) - term(0.1f) + 0.6931472f + sum, 1e-5);
  EXPECT_NEAR(scores[3], std::log(1.2f) - term(1.2f) + 0.6931472f + sum, 1e-5);
}

TEST(SortformerStateUpdaterTest, LowScoresAreDisabledOnlyWhenTheSpeakerHasEnoughPositives) {
  SortformerStateUpdater updater(SortformerConfig::fastV2_1());
  const float ninf = -std::numeric_limits<float>::infinity();
  // Two frames of four speakers. Entries of 0.5 or less lose their score in either case, 0.5
  // itself included. Speaker 1 has 0.6 twice but only negative scores: with a minimum of 2
  // positives it keeps them, with a minimum of 0 it loses them.
  std::vector<float> preds{0.5f, 0.6f, 0.9f, 0.2f, 0.9f, 0.6f, 0.1f, 0.1f};
  std::vector<float> scores{1.0f, -1.0f, 1.0f, 1.0f, 2.0f, -0.5f, 1.0f, 1.0f};
  auto few = scores;
  updater.disableLowScores(preds, few, 2, 2);
  EXPECT_EQ(few, (std::vector<float>{ninf, -1.0f, 1.0f, ninf, 2.0f, -0.5f, ninf, ninf}));
  auto many = scores;
  updater.disableLowScores(preds, many, 2, 0);
  EXPECT_EQ(many[1], ninf);
  EXPECT_EQ(many[5], ninf);
}

TEST(SortformerStateUpdaterTest, TiesFavourTheEarlierFrameAndTheSmallerIndex) {
  SortformerStateUpdater updater(SortformerConfig::fastV2_1());
  const float ninf = -std::numeric_limits<float>::infinity();
  // Speaker 0 scores 1, 1, 1 in three frames; the top two are the first two.
  std::vector<float> scores(12, ninf);
  scores[0] = scores[4] = scores[8] = 1.0f;
  updater.boostTopKScores(scores, 3, 2, 0.5f);
  EXPECT_EQ(scores[0], 1.5f);
  EXPECT_EQ(scores[4], 1.5f);
  EXPECT_EQ(scores[8], 1.0f);

  // Top-3 of equal scores: the smallest flat indices, speaker 0's frames first.
  std::vector<float> flat(8 * 4, 2.0f);
  // Taking frame 1 away from speaker 0 makes the expected frames 0, 2 and 3, so a skipped entry is
  // visible in the result.
  flat[1 * 4 + 0] = ninf;
  auto top = updater.getTopKIndices(flat, 8, 3);
  EXPECT_EQ(top.indices, (std::vector<int64_t>{0, 2, 3}));
  EXPECT_EQ(top.isDisabled, (std::vector<bool>{false, false, false}));
  // Frames among the last three (the silence slots) and empty slots are disabled.
  std::vector<float> sparse(8 * 4, ninf);
  // Frame 6 lies among the last three of 8, so it comes back disabled with index 0 despite the
  // best score. Its slot still precedes frame 2, because speaker 1 sorts before speaker 3. The
  // other two slots found no finite score and come last.
  sparse[6 * 4 + 1] = 5.0f;
  sparse[2 * 4 + 3] = 4.0f;
  auto few = updater.getTopKIndices(sparse, 8, 4);
  EXPECT_EQ(few.indices, (std::vector<int64_t>{0, 2, 0, 0}));
  EXPECT_EQ(few.isDisabled, (std::vector<bool>{true, false, true, true}));
  EXPECT_TRUE(updater.getTopKIndices(flat, 8, 0).indices.empty());
}

TEST(SortformerStateUpdaterTest, SigmoidOfZeroIsOneHalf) {
  auto v = SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f, 100.0f});
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_NEAR(v[1], 1.0f, 1e-6);
}

}  // namespace
}  // namespace voxlet
